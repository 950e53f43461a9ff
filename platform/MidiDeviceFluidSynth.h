#pragma once
// Device 0: the FluidSynth synthesizer inside the process, with a General MIDI SoundFont.
//
// SoundFont: the file named by VOCALIO_SOUNDFONT when set, else the first of the Debian
// General MIDI SoundFonts that exists. Sound goes to our own playback stream on the desktop's
// audio server (PulseAudio, or PipeWire through its PulseAudio interface; platform/
// PulseSynthOutput.h), falling back to ALSA where no server answers, or, when
// VOCALIO_AUDIO_FILE names a file, into that WAV file in real time (44100 Hz, 16-bit stereo).
// Several connections may be open at once; they play on one synthesizer. A synthesizer that
// cannot start answers MIDIOUT_NODRIVER and says why on stderr. The connections schedule:
// FluidSynth's sequencer, bound to the synthesizer's sample clock, sounds each message in the
// block of sound where its due time falls, and every message is heard the same time after its
// due time (HeardDelayUs).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MidiDevice.h"

std::shared_ptr<MidiOutDevice> CreateFluidSynthDevice();

// The SoundFont the synthesizer loads; empty when there is none.
std::string FindSoundFont();

constexpr int SynthSampleRate = 44100;

// The synthesizer's stream on the audio server: its index there (a sink input), NoSynthStream
// while none plays (or the sound goes to a file or to ALSA).
constexpr std::uint32_t NoSynthStream = 0xFFFFFFFFu;
std::uint32_t SynthStreamIndex();

// Calls Changed, on any thread, each time the synthesizer's stream comes or goes, while it lives.
class SynthStreamObserver {
  public:
    explicit SynthStreamObserver(std::function<void()> changed);
    ~SynthStreamObserver();
    SynthStreamObserver(const SynthStreamObserver&) = delete;
    SynthStreamObserver& operator=(const SynthStreamObserver&) = delete;

  private:
    int FId = 0;
};

// What the desktop's mixer shows for our stream: the song being played (empty: "Vocalio").
std::string SynthMediaName();
void SetSynthMediaName(const std::string& name);

// The figures of the synthesizer's sound since the program started: how often it ran dry, and
// the latency asked of the audio server and last reported by it (0 without a server).
struct SynthStreamReport {
    int Underruns = 0;
    std::int64_t AskedLatencyUs = 0;
    std::int64_t ReportedLatencyUs = 0;
};
SynthStreamReport SynthStreamFigures();
// The same in one line of text, for the logs.
std::string SynthStreamSummary();
