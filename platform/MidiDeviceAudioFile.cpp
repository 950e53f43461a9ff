#include "platform/MidiDeviceAudioFile.h"

#include "platform/WavFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A couple of synthesizer blocks: scheduled notes wait little for their block to be rendered.
constexpr auto Period = std::chrono::milliseconds(2);
constexpr int Channels = 2;
constexpr int BytesPerFrame = Channels * 2;
// The header's 32-bit sizes end the file after about six hours of sound.
constexpr std::uint64_t MaxFrames = (0xFFFFFFFFull - WavHeaderBytes) / BytesPerFrame;

}  // namespace

std::unique_ptr<WavFileOutput> WavFileOutput::Start(const std::string& Path, RenderFunction Render,
                                                    int SampleRate) {
    std::FILE* File = std::fopen(Path.c_str(), "wb");
    if (!File) return nullptr;
    std::unique_ptr<WavFileOutput> Output(new WavFileOutput(File, std::move(Render), SampleRate));
    Output->WriteHeader();
    if (Output->Failed_) return nullptr;
    // The sound starts now, not when the thread first runs: on a busy machine that may be
    // much later, and the file would miss the time in between.
    Output->Thread_ =
        std::thread(&WavFileOutput::Run, Output.get(), std::chrono::steady_clock::now());
    return Output;
}

WavFileOutput::WavFileOutput(std::FILE* File, RenderFunction Render, int SampleRate)
    : File_(File), Render_(std::move(Render)), SampleRate_(SampleRate) {}

WavFileOutput::~WavFileOutput() {
    if (Thread_.joinable()) {
        {
            std::lock_guard Lock(Mutex_);
            Stop_ = true;
        }
        Wake_.notify_all();
        Thread_.join();
    }
    WriteHeader();
    std::fclose(File_);
}

void WavFileOutput::Run(std::chrono::steady_clock::time_point Start) {
    auto Deadline = Start;
    std::unique_lock Lock(Mutex_);
    while (!Stop_) {
        Deadline += Period;
        if (Wake_.wait_until(Lock, Deadline, [this] { return Stop_; })) break;
        const auto Elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
        RenderUntil(static_cast<std::uint64_t>(Elapsed) * SampleRate_ / 1000000);
    }
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
    RenderUntil(static_cast<std::uint64_t>(Elapsed) * SampleRate_ / 1000000);
}

void WavFileOutput::RenderUntil(std::uint64_t Frames) {
    constexpr int Block = 64;  // an audio period: short renders keep senders from waiting long
    std::array<std::int16_t, Block * Channels> Buffer;
    Frames = std::min(Frames, MaxFrames);
    while (!Failed_ && Written_ < Frames) {
        const int Count = static_cast<int>(std::min<std::uint64_t>(Block, Frames - Written_));
        Render_(Buffer.data(), Count);
        // WAV samples are little-endian; so is every machine this runs on, checked here.
        static_assert(std::endian::native == std::endian::little);
        if (std::fwrite(Buffer.data(), BytesPerFrame, static_cast<std::size_t>(Count), File_) !=
            static_cast<std::size_t>(Count))
            Failed_ = true;
        else
            Written_ += static_cast<std::uint64_t>(Count);
    }
}

void WavFileOutput::WriteHeader() {
    const auto DataBytes = static_cast<std::uint32_t>(Written_ * BytesPerFrame);
    const auto H = PcmWavHeader(static_cast<std::uint32_t>(SampleRate_), Channels, 16, DataBytes);
    if (std::fseek(File_, 0, SEEK_SET) != 0 ||
        std::fwrite(H.data(), 1, H.size(), File_) != H.size() ||
        std::fseek(File_, 0, SEEK_END) != 0 || std::fflush(File_) != 0)
        Failed_ = true;
}
