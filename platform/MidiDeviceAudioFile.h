#pragma once
// The synthesizer's sound written to a WAV file in real time: a thread of its own renders,
// paced by the monotonic clock, so that the file holds what a listener would have heard, with
// the same timing. The header's sizes are kept current about once a second, so that a file cut
// short (the program killed) is still a valid WAV file of what was written; the file is finished
// when the output is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SynthAudioOutput.h"

class WavFileOutput : public SynthAudioOutput {
  public:
    // Fills Count interleaved stereo frames.
    using RenderFunction = std::function<void(std::int16_t* Frames, int Count)>;

    // Null when the file cannot be created.
    static std::unique_ptr<WavFileOutput> Start(const std::string& path, RenderFunction Render,
                                                int sampleRate = 44100);
    ~WavFileOutput() override;
    WavFileOutput(const WavFileOutput&) = delete;
    WavFileOutput& operator=(const WavFileOutput&) = delete;

    // The file is what is heard: every frame written.
    std::optional<double> HeardFrames(std::int64_t) const override {
        return static_cast<double>(FWritten.load());
    }
    std::int64_t RenderStepUs() const override;

  private:
    WavFileOutput(std::FILE* file, RenderFunction Render, int sampleRate);
    void Run(std::chrono::steady_clock::time_point start);
    void RenderUntil(std::uint64_t frames);
    void WriteHeader();

    std::FILE* FFile;
    RenderFunction FRender;
    const int FSampleRate;
    std::atomic<std::uint64_t> FWritten{0};  // frames in the file
    bool FFailed = false;  // a write failed: the file keeps what was written before
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};
