#pragma once
// Where the synthesizer's sound goes while its device is open: our own stream on the audio
// server, a WAV file, or an ALSA driver. An output renders the synthesizer itself, always in
// whole blocks of BlockFrames, so that the synthesizer's sample clock and the frames the output
// has taken stay in step; and it tells how much of that sound has been heard, so that what is
// seen can follow what is heard.

#include <cstdint>
#include <optional>

class SynthAudioOutput {
  public:
    // The synthesizer renders in blocks of this many frames.
    static constexpr int BlockFrames = 64;

    virtual ~SynthAudioOutput() = default;

    // The frames of this output heard by the monotonic time NowUs (fractional; below zero
    // before the first is heard); nothing when the output cannot tell.
    virtual std::optional<double> HeardFrames(std::int64_t nowUs) const = 0;
    // The most the output renders at once, in microseconds: the sound rendered may run this far
    // ahead of what it was a moment before.
    virtual std::int64_t RenderStepUs() const = 0;
    // How often the sound ran dry since the output started.
    virtual int Underruns() const { return 0; }
    // The latency asked of the audio server and the latency it reported last, in microseconds;
    // 0 where there is no server.
    virtual std::int64_t AskedLatencyUs() const { return 0; }
    virtual std::int64_t ReportedLatencyUs() const { return 0; }
    // The name the desktop's mixer shows for the sound (the song's title).
    virtual void SetMediaName(const char* /*name*/) {}
};
