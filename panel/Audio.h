#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The system mixer under the control panel's volume sliders, over PulseAudio (PipeWire answers
// the same protocol). The mixer is the server PULSE_SERVER names, else the user's own.
//
// Lines, numbered by destination and source as the panel binds them:
//
//   destination 0, source 0  the default sink (speakers), component type ComponentSpeakers
//   destination 0, source 1  our synthesizer's playback stream, ComponentSynthesizer
//   destination 1, source 0  recording: a heading without controls, ComponentWaveIn
//   destination 1, source 1  the default source (the microphone), ComponentMicrophone
//
// The layout is fixed once the mixer is open, so the panel can bind its sliders at creation even
// before the synthesizer plays. Which server object each line stands for changes at run time: a
// new default sink or source is taken up at once, and the synthesizer's stream comes and goes
// with the synthesizer. A line with nothing behind it is unavailable (`LineAvailable` false):
// reads and writes fail and change nothing. With an ALSA output port, or the synthesizer writing
// to a file, the synthesizer line stays unavailable.
//
// Volumes are 0..65535 for 0..100 % (PulseAudio's normal volume); a volume above 100 % reads as
// 65535. A line with more than two channels reads and writes its front-left and front-right
// channels as `Left` and `Right` (other left-side channels follow `Left`, right-side ones
// `Right`, the rest the louder of the two); a mono line reads one value for both sides.
//
// Threads: every method is for the GUI thread (the thread that owns the object). The server
// connection runs on a thread of its own; reads and writes wait for the server's answer, at most
// two seconds each; a server that lets that time pass is let go as if it had gone away (`Opened`
// false, every line unavailable and notified), so a hung server costs one wait, not one per
// slider move. `OnMixerChange` is always
// called on the GUI thread, from its event loop, when a line's volume or mute changes (from
// anywhere: the desktop's volume control, pactl, or our own writes) and when a line becomes
// available or unavailable; ask `LineAvailable` and `GetVolume` to see which.

// Component types of the lines.
constexpr uint16_t ComponentSpeakers = 4;
constexpr uint16_t ComponentWaveIn = 7;
constexpr uint16_t ComponentMicrophone = 0x1003;
constexpr uint16_t ComponentSynthesizer = 0x1004;

// Line numbers of the layout above.
constexpr int SpeakersDestination = 0;
constexpr int RecordingDestination = 1;
constexpr int DestinationLine = 0;
constexpr int SynthesizerSource = 1;
constexpr int MicrophoneSource = 1;

constexpr uint16_t MaxLineVolume = 65535;
constexpr int MaxSliderValue = 127;

struct TLineVolume {
    uint16_t Left = 0;
    uint16_t Right = 0;
    bool Muted = false;

    bool operator==(const TLineVolume&) const = default;
};

// A volume slider's new value (0..127, clamped) applied to a line that reads `left` and `right`:
// the louder side gets the new level, the other keeps the balance in steps of 1/50; 0 mutes.
TLineVolume SliderVolume(int value, uint16_t left, uint16_t right);

class TAudio : public QObject {
    Q_OBJECT
  public:
    using TMixerChangeEvent = std::function<void(TAudio* sender, int destination, int source)>;

    // Opens the mixer; when there is no server, or it does not answer within two seconds,
    // `Opened` is false and every operation gives its empty result.
    explicit TAudio(QObject* owner = nullptr, TMixerChangeEvent onMixerChange = {});
    ~TAudio() override;
    TAudio(const TAudio&) = delete;
    TAudio& operator=(const TAudio&) = delete;

    // The mixer is open and its lines were read; false again once the server goes away.
    bool Opened() const;

    // Names of the destination lines, in order; empty when the mixer is not open.
    QStringList DestinationNames() const;
    // Names of a destination's lines in source order (the destination line first); a line
    // without controls, or with nothing behind it, has an empty name.
    QStringList LineNames(int destination) const;
    // The line's component type; 0 for no such line or a mixer that is not open.
    uint16_t ComponentType(int destination, int source) const;
    // Whether the line stands for a server object now (reads and writes can work).
    bool LineAvailable(int destination, int source) const;

    // The line's volume and mute, read from the server now; nothing when the line is
    // unavailable or the read fails.
    std::optional<TLineVolume> GetVolume(int destination, int source) const;
    // Writes the volume (`Left` alone on a mono line) and then the mute switch; false for an
    // unavailable line or a failed write (a failed volume write skips the mute).
    bool SetVolume(int destination, int source, bool mute, uint16_t left, uint16_t right);
    // A volume slider moved to `value` (0..127): reads the line, keeps its balance
    // (`SliderVolume`) and writes it. Does nothing and gives false when the read fails, so
    // the line is never written from values that were not read.
    bool SetSliderVolume(int destination, int source, int value);

    const TMixerChangeEvent& OnMixerChange() const { return FOnMixerChange; }
    void SetOnMixerChange(TMixerChangeEvent onMixerChange);

  private:
    struct TImpl;

    void RaiseMixerChange(int destination, int source);

    TMixerChangeEvent FOnMixerChange;
    std::unique_ptr<TImpl> FImpl;
};
