#include "platform/MidiDeviceAudioFile.h"

#include "platform/WavFile.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A couple of synthesizer blocks: scheduled notes wait little for their block to be rendered.
constexpr auto Period = std::chrono::milliseconds(2);
// How often the header's sizes are brought up to date while writing.
constexpr auto HeaderInterval = std::chrono::seconds(1);
constexpr int Channels = 2;
constexpr int BytesPerFrame = Channels * 2;
// The header's 32-bit sizes end the file after about six hours of sound.
constexpr std::uint64_t MaxFrames = (0xFFFFFFFFull - WavHeaderBytes) / BytesPerFrame;

}  // namespace

std::unique_ptr<WavFileOutput> WavFileOutput::Start(const std::string& path, RenderFunction Render,
                                                    int sampleRate) {
    std::FILE* File = std::fopen(path.c_str(), "wb");
    if (!File) return nullptr;
    std::unique_ptr<WavFileOutput> Output(new WavFileOutput(File, std::move(Render), sampleRate));
    Output->WriteHeader();
    if (Output->FFailed) return nullptr;
    // The sound starts now, not when the thread first runs: on a busy machine that may be
    // much later, and the file would miss the time in between.
    Output->FThread =
        std::thread(&WavFileOutput::Run, Output.get(), std::chrono::steady_clock::now());
    return Output;
}

WavFileOutput::WavFileOutput(std::FILE* file, RenderFunction Render, int sampleRate)
    : FFile(file), FRender(std::move(Render)), FSampleRate(sampleRate) {}

WavFileOutput::~WavFileOutput() {
    if (FThread.joinable()) {
        {
            std::lock_guard Lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    WriteHeader();
    std::fclose(FFile);
}

std::int64_t WavFileOutput::RenderStepUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Period).count() +
           std::int64_t{BlockFrames} * 1000000 / FSampleRate;
}

void WavFileOutput::Run(std::chrono::steady_clock::time_point start) {
    // The synthesizer renders on this thread: per-thread views (top -H, perf) show it by name.
    pthread_setname_np(pthread_self(), "vocalio-wavfile");
    auto Deadline = start;
    auto HeaderDue = start + HeaderInterval;
    std::unique_lock Lock(FMutex);
    while (!FStop) {
        Deadline += Period;
        if (FWake.wait_until(Lock, Deadline, [this] { return FStop; })) break;
        const auto Now = Clock::now();
        const auto Elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Now - start).count();
        // Whole blocks only, so that the synthesizer's clock counts exactly the frames written.
        const auto Frames = static_cast<std::uint64_t>(Elapsed) * FSampleRate / 1000000;
        RenderUntil(Frames / BlockFrames * BlockFrames);
        if (Now >= HeaderDue) {
            WriteHeader();
            HeaderDue = Now + HeaderInterval;
        }
    }
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    RenderUntil(static_cast<std::uint64_t>(Elapsed) * FSampleRate / 1000000);
}

void WavFileOutput::RenderUntil(std::uint64_t frames) {
    // A block at a time: short renders keep senders from waiting long.
    std::array<std::int16_t, BlockFrames * Channels> Buffer;
    frames = std::min(frames, MaxFrames);
    while (!FFailed && FWritten < frames) {
        const int Count = static_cast<int>(std::min<std::uint64_t>(BlockFrames, frames - FWritten));
        FRender(Buffer.data(), Count);
        // WAV samples are little-endian; so is every machine this runs on, checked here.
        static_assert(std::endian::native == std::endian::little);
        if (std::fwrite(Buffer.data(), BytesPerFrame, static_cast<std::size_t>(Count), FFile) !=
            static_cast<std::size_t>(Count))
            FFailed = true;
        else
            FWritten += static_cast<std::uint64_t>(Count);
    }
}

void WavFileOutput::WriteHeader() {
    const auto DataBytes = static_cast<std::uint32_t>(FWritten * BytesPerFrame);
    const auto H = PcmWavHeader(static_cast<std::uint32_t>(FSampleRate), Channels, 16, DataBytes);
    if (std::fseek(FFile, 0, SEEK_SET) != 0 ||
        std::fwrite(H.data(), 1, H.size(), FFile) != H.size() ||
        std::fseek(FFile, 0, SEEK_END) != 0 || std::fflush(FFile) != 0)
        FFailed = true;
}
