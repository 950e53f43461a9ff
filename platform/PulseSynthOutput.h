#pragma once
// The synthesizer's own playback stream on the desktop's audio server (PulseAudio, or PipeWire
// through its PulseAudio interface). We choose its buffer: the server asks for sound through
// the stream's write callback, on a thread of the stream's own, and the synthesizer renders
// straight into it. The buffer is long enough to survive a busy desktop and short enough for
// the stage to follow the music closely; the stream's timing information tells how much of the
// rendered sound has been heard, and every underrun is counted.
//
// The desktop's mixer shows the stream as ours: application "Vocalio" with its icon, the song's
// title as the media name, role "music".

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SynthAudioOutput.h"

class PulseSynthOutput final : public SynthAudioOutput {
  public:
    // Fills Count interleaved stereo frames, -1..1.
    using RenderFunction = std::function<void(float* frames, int count)>;

    // The latency asked of the server: enough for a busy desktop (measured by the live onset
    // benchmark), and the largest piece it asks for at once.
    static constexpr std::int64_t TargetLatencyUs = 40000;
    static constexpr std::int64_t RequestUs = 10000;

    // Null, with the reason in Why, when no server answers or the stream cannot start.
    static std::unique_ptr<PulseSynthOutput> Start(RenderFunction render, int sampleRate,
                                                   const std::string& mediaName, std::string& why);
    ~PulseSynthOutput() override;
    PulseSynthOutput(const PulseSynthOutput&) = delete;
    PulseSynthOutput& operator=(const PulseSynthOutput&) = delete;

    std::optional<double> HeardFrames(std::int64_t nowUs) const override;
    std::int64_t RenderStepUs() const override;
    int Underruns() const override { return FUnderruns.load(); }
    std::int64_t AskedLatencyUs() const override { return TargetLatencyUs; }
    std::int64_t ReportedLatencyUs() const override;
    void SetMediaName(const char* name) override;
    // The stream's index on the server (its sink input).
    std::uint32_t StreamIndex() const { return FIndex; }

  private:
    PulseSynthOutput(RenderFunction render, int sampleRate);
    bool Connect(const std::string& mediaName, std::string& why);
    // Waits (loop locked) until Done, the server fails or the time has passed.
    bool WaitFor(const std::function<bool()>& done, std::int64_t timeoutUs = ServerTimeoutUs);
    // Waits (loop locked) until the stream's first frame is heard, or a while.
    void WaitUntilHeard();
    void Write(std::size_t bytes);
    // The server's last report on the stream, taken as it arrives (loop thread).
    void TakeTiming();
    // Asks the server for a report now and then while writing.
    void AskForTiming();

    // The frames rendered, and what had been heard at the moment of the server's last report.
    struct Timing {
        std::int64_t RenderedFrames = 0;
        std::int64_t AtUs = 0;
        double HeardFrames = 0;
        bool Playing = false;
    };
    static constexpr std::int64_t TimingIntervalUs = 50000;
    static constexpr std::int64_t ServerTimeoutUs = 5000000;
    static constexpr std::int64_t StartTimeoutUs = 3000000;

    RenderFunction FRender;
    const int FSampleRate;
    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    pa_stream* FStream = nullptr;
    std::uint32_t FIndex = PA_INVALID_INDEX;
    std::uint32_t FRequestFrames = 0;  // the server's largest request, as granted
    std::int64_t FStartFrames = 0;     // the whole buffer, rendered before playing starts
    bool FPlaying = false;             // the loop thread's
    std::int64_t FTimingAskedUs = 0;   // the loop thread's
    std::vector<float> FBuffer;        // the loop thread's
    std::int64_t FRendered = 0;        // frames, the loop thread's
    bool FThreadSet = false;
    std::atomic<int> FUnderruns{0};
    mutable std::mutex FTimingMutex;
    Timing FTiming;
};
