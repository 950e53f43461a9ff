#include "platform/MidiDeviceAudioFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Period = std::chrono::milliseconds(10);
constexpr int Channels = 2;
constexpr int BytesPerFrame = Channels * 2;
constexpr std::uint32_t HeaderBytes = 44;
// The header's 32-bit sizes end the file after about six hours of sound.
constexpr std::uint64_t MaxFrames = (0xFFFFFFFFull - HeaderBytes) / BytesPerFrame;

void PutLE(std::uint8_t* At, std::uint32_t Value, int Bytes) {
    for (int I = 0; I < Bytes; ++I) At[I] = static_cast<std::uint8_t>(Value >> (8 * I));
}

}  // namespace

std::unique_ptr<WavFileOutput> WavFileOutput::Start(const std::string& Path, RenderFunction Render,
                                                    int SampleRate) {
    std::FILE* File = std::fopen(Path.c_str(), "wb");
    if (!File) return nullptr;
    std::unique_ptr<WavFileOutput> Output(new WavFileOutput(File, std::move(Render), SampleRate));
    Output->WriteHeader();
    if (Output->Failed_) return nullptr;
    Output->Thread_ = std::thread(&WavFileOutput::Run, Output.get());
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

void WavFileOutput::Run() {
    const auto Start = Clock::now();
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
    std::array<std::uint8_t, HeaderBytes> H{};
    std::copy_n("RIFF", 4, H.begin());
    PutLE(&H[4], HeaderBytes - 8 + DataBytes, 4);
    std::copy_n("WAVEfmt ", 8, H.begin() + 8);
    PutLE(&H[16], 16, 4);  // size of the format chunk
    PutLE(&H[20], 1, 2);   // PCM
    PutLE(&H[22], Channels, 2);
    PutLE(&H[24], static_cast<std::uint32_t>(SampleRate_), 4);
    PutLE(&H[28], static_cast<std::uint32_t>(SampleRate_ * BytesPerFrame), 4);
    PutLE(&H[32], BytesPerFrame, 2);
    PutLE(&H[34], 16, 2);  // bits per sample
    std::copy_n("data", 4, H.begin() + 36);
    PutLE(&H[40], DataBytes, 4);
    if (std::fseek(File_, 0, SEEK_SET) != 0 ||
        std::fwrite(H.data(), 1, H.size(), File_) != H.size() ||
        std::fseek(File_, 0, SEEK_END) != 0 || std::fflush(File_) != 0)
        Failed_ = true;
}
