#pragma once

#include <QString>
#include <cstdint>

#include "karaoke/Sillable.h"

class TMidiKar;
class TMicrophone;

// The cue light's states as CueState keeps them.
enum TCueState : uint8_t { csWait = 0, csAttention = 1, csSing = 2, csNone = 3 };
// The pictures of the cue light: one per state, and the lamp off after the last note.
enum class TCueLight { Wait, Attention, Sing, Off };

// What the performance loop needs from the window it runs in (the stage, or a runner with no
// window at all).
class IPerformanceStage {
  public:
    virtual ~IPerformanceStage() = default;
    virtual void SetLyricTimerEnabled(bool enabled) = 0;
    // Shows the picture of the cue light (and tells the control panel of the state).
    virtual void ShowCueLight(TCueLight light) = 0;
    // The background's slide show moves on each time the light turns to wait.
    virtual void ChangeImage() = 0;
    // Lets the microphone listen ms longer, then MicrophoneTimerTimer.
    virtual void DisableMicrophoneAfterDelay(int32_t ms) = 0;
    // The key shift of the control panel in semitones.
    virtual int KeyShift() const = 0;
    // The next syllable falls due before the next step: one more step in ms (wall clock), so
    // that its highlight is not up to a whole step late. A stage may ignore it.
    virtual void StepAgainIn(int32_t ms) { (void)ms; }
};

// One step every 55 ms while a song plays: compares the next syllable's time with the song's
// time being heard (the player's, less the sound's way to the ears), drives the cue light,
// highlights each syllable when its time is heard, hands the
// microphone's measurement of the syllable just finished to the lyric and points the microphone
// at the next note. Runs on the GUI thread; it only reads the player's position and time.
class TPerformanceLoop {
  public:
    static constexpr int32_t LyricTimerInterval = 55;
    // The attention range: a syllable at most this far ahead lights "attention"; further ahead,
    // up to WaitRangeEnd, "wait".
    static constexpr int32_t AttentionRangeStart = 10;
    static constexpr int32_t AttentionRangeEnd = 1500;
    static constexpr int32_t WaitRangeEnd = 1000000;
    // After turning to wait, the light stays there for about this long of wait requests.
    static constexpr int32_t WaitHoldTime = 1000;
    // How long the microphone listens after the last syllable when that syllable has no melody
    // note to give its length: the song's end stops it anyway.
    static constexpr int32_t LastSyllableWithoutNote = 2000;

    // microphone may be null (nothing is measured).
    TPerformanceLoop(TMidiKar& song, TMicrophone* microphone, IPerformanceStage& stage);

    // A song starts (from stopped): takes its syllable count, whether it has lyrics, its title;
    // the microphone listens from the first syllable.
    void StartSong();
    void LyricTimerTimer();
    void Espere();
    void Atencao();
    void Cante();
    // The next attention step draws the first lines again.
    void Reset();
    // The last note has lasted its length: the microphone stops, its measurement goes to the
    // last syllable and the light goes off.
    void MicrophoneTimerTimer();
    // Hands the microphone's measurement to the syllable being sung (PendingSyllable).
    void StoreMeasurement();
    // The microphone listens for syllable Index next (a song's start, a move).
    void ListenFrom(int32_t index);

    uint8_t CueState = csNone;
    int32_t SyllableCount = 0;
    bool NoLyrics = false;
    bool AttentionArmed = false;
    int32_t WaitHold = 0;
    // The syllable the microphone's measurement belongs to, and the next one it will listen to
    // (it follows the highlight by the capture's latency).
    int32_t PendingSyllable = 0;
    int32_t MicIndex = 0;
    int32_t MidiLatency = 0;
    QString SongTitle;

  private:
    void StartSyllable(int index, int32_t heard);
    // The microphone moves on to each syllable whose singing reaches it by now.
    void FollowMicrophone(int32_t heard);
    void ListenTo(int index);
    // The capture's latency in the song's milliseconds.
    int32_t MicrophoneDelay() const;
    // Wall-clock ms until the next syllable (d ms ahead, latency included) lights, and until the
    // microphone moves on; one more step is asked for when the sooner falls before the next one.
    int64_t HighlightDueIn(const TSillable& s, int64_t d, int32_t heard) const;
    int64_t MicrophoneDueIn(int32_t heard) const;
    int64_t WallMs(int64_t songMs) const;
    void RequestStep(int64_t wallMs);
    void SetTitle();

    TMidiKar& FSong;
    TMicrophone* FMicrophone;
    IPerformanceStage& FStage;
};
