/*
 * Tests the audio capture layer: ParseWav turning WAV bytes into mono 16-bit samples,
 * TWavFileCapture playing a file as if it were a microphone, the choice of default capture, and
 * the PulseAudio capture when no server answers. Capture objects are driven in the order Open,
 * PrepareBuffer, AddBuffer, Start, then Stop or Reset, and Close; calls outside that order must be
 * refused. A TRecorder listener copies each filled block and each smaller piece, with its arrival
 * time, under its mutex, and queues the buffer again so capture goes on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/AudioCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every filled block and hands the buffer straight back, as the microphone does.
class TRecorder : public ICaptureListener {
  public:
    // BufferDone calls AddBuffer through this pointer when Requeue is on and the block holds
    // bytes, so tests that start a capture set it first.
    IAudioCapture* Capture = nullptr;
    bool Requeue = true;
    int Opened = 0;
    int Closed = 0;

    void CaptureOpened() override { ++Opened; }
    void CaptureClosed() override { ++Closed; }
    // The bytes are copied because the buffer is queued again at once and will be overwritten. An
    // empty block, such as the one Reset hands back, is not queued again.
    void BufferDone(uint8_t* buffer, int32_t bytes) override {
        std::lock_guard guard(Lock);
        Blocks.emplace_back(buffer, buffer + bytes);
        Times.push_back(Clock::now());
        if (Requeue && bytes > 0) Capture->AddBuffer(buffer);
        Changed.notify_all();
    }
    // Pieces arrive while a block is still filling; their concatenation is compared with the
    // blocks.
    void SamplesRead(const uint8_t* data, int32_t bytes) override {
        std::lock_guard guard(Lock);
        Pieces.emplace_back(data, data + bytes);
        PieceTimes.push_back(Clock::now());
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock guard(Lock);
        // The predicate also covers blocks that arrived before the wait and spurious wakeups.
        // False means the count was not reached before the timeout.
        return Changed.wait_for(guard, timeout, [&] { return Blocks.size() >= count; });
    }

    // Guards the four vectors below, which the capture's thread fills while the test thread reads
    // them.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::vector<uint8_t>> Blocks;
    std::vector<Clock::time_point> Times;
    std::vector<std::vector<uint8_t>> Pieces;
    std::vector<Clock::time_point> PieceTimes;
};

std::vector<int16_t> Samples16(const std::vector<uint8_t>& raw) {
    std::vector<int16_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
    return out;
}

class WavCaptureTest : public testing::Test {
  protected:
    const TTempFolder Dir{"vocalio-capture"};
    std::string Path(const char* name) const { return (Dir.Path() / name).string(); }
};

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Writes the lowest byte first, as WAV stores numbers: Put(out, 8000, 2) appends 0x40, 0x1F.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A WAV image with the given fmt fields and data bytes.
std::vector<uint8_t> Wav(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits,
                         const std::vector<uint8_t>& data, uint32_t align = 0) {
    // By default the block alignment is bytes per frame; for example, 2 channels of 8 bits give 2.
    // Passing an alignment lets a test build an inconsistent header.
    if (!align) align = channels * (bits / 8);
    std::vector<uint8_t> out = Bytes("RIFF");
    // The RIFF size counts everything after this field: "WAVE", the 24-byte fmt chunk, the 8-byte
    // data header and the data.
    Put(out, 36 + static_cast<uint32_t>(data.size()), 4);
    for (uint8_t b : Bytes("WAVEfmt ")) out.push_back(b);
    Put(out, 16, 4);
    Put(out, tag, 2);
    Put(out, channels, 2);
    Put(out, rate, 4);
    Put(out, rate * align, 4);
    Put(out, align, 2);
    Put(out, bits, 2);
    for (uint8_t b : Bytes("data")) out.push_back(b);
    Put(out, static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(ParseWav, ReadsPcmAndRefusesEverythingElseSafely) {
    TWavSamples wav;
    // Stereo 8-bit: mixed to mono, scaled to 16 bits.
    ASSERT_EQ(ParseWav(Wav(1, 2, 8000, 8, {255, 255, 0, 0, 128, 128}), wav), CaptureOk);
    EXPECT_EQ(wav.SampleRate, 8000);
    EXPECT_EQ(wav.Samples, (std::vector<int16_t>{127 * 256, -128 * 256, 0}));
    // A data chunk cut short keeps the whole frames that are there.
    std::vector<uint8_t> cut = Wav(1, 1, 8000, 16, {1, 0, 2, 0, 3, 0});
    // Dropping 3 of the 6 data bytes leaves one whole 2-byte frame and a lone byte, while the
    // header still claims 6.
    cut.resize(cut.size() - 3);
    ASSERT_EQ(ParseWav(cut, wav), CaptureOk);
    EXPECT_EQ(wav.Samples, (std::vector<int16_t>{1}));

    std::vector<uint8_t> hugeChunk = Wav(1, 1, 8000, 16, {});
    // Bytes 16 to 19 are the fmt chunk's size field, after "RIFF", the RIFF size, "WAVE" and "fmt
    // ".
    hugeChunk[16] = 0xFF;  // fmt chunk claims 4 GB
    hugeChunk[17] = 0xFF;
    hugeChunk[18] = 0xFF;
    hugeChunk[19] = 0xFF;
    // Each of these must be refused with CaptureNotSupported. In the last one, the length 21 keeps
    // the zero bytes of the size fields inside the string, and the one-byte JUNK chunk lacks the
    // pad byte that would make it even.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        Bytes("RIFF"),
        Bytes("RIFF\x04\0\0\0WAVX"),
        Bytes("RIFF\x04\0\0\0WAVE"),                        // no chunks
        Bytes("RIFF\x10\0\0\0WAVEdata\x04\0\0\0\1\0\2\0"),  // data before fmt
        Wav(3, 1, 8000, 32, {0, 0, 0, 0}),                  // float
        Wav(1, 1, 8000, 24, {0, 0, 0}),                     // 24-bit
        Wav(1, 0, 8000, 16, {0, 0}),                        // no channels
        Wav(1, 1, 0, 16, {0, 0}),                           // no rate
        Wav(1, 2, 8000, 16, {0, 0, 0, 0}, 2),               // wrong alignment
        hugeChunk,
        Bytes(std::string("RIFF\x0d\0\0\0WAVEJUNK\x01\0\0\0x", 21)),  // odd chunk, no pad byte
    };
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(ParseWav(bad[i], wav), CaptureNotSupported) << i;
}

TEST_F(WavCaptureTest, MissingOrBrokenFilesFailToOpen) {
    TRecorder recorder;
    TWavFileCapture missing(Path("none.wav"));
    // Probe tells a missing file (CaptureNoEntity) apart from one that exists but is not a usable
    // WAV (CaptureNotSupported), and Open returns the same codes.
    EXPECT_EQ(missing.Probe(), CaptureNoEntity);
    EXPECT_EQ(missing.Open({}, &recorder), CaptureNoEntity);
    std::ofstream(Path("text.wav")) << "not a wave file";
    TWavFileCapture broken(Path("text.wav"));
    EXPECT_EQ(broken.Probe(), CaptureNotSupported);
    EXPECT_EQ(broken.Open({}, &recorder), CaptureNotSupported);
    EXPECT_EQ(recorder.Opened, 0);
}

TEST_F(WavCaptureTest, CallsOutOfOrderAreRefused) {
    WriteWavFile(Path("v.wav"), std::vector<int16_t>(8000, 100), 8000);
    TWavFileCapture capture(Path("v.wav"));
    TRecorder recorder;
    std::vector<uint8_t> buffer(2048);
    EXPECT_EQ(capture.AddBuffer(buffer.data()), CaptureBadState);
    EXPECT_EQ(capture.Start(), CaptureBadState);
    EXPECT_EQ(capture.Reset(), CaptureBadState);
    // A 12-bit format is refused with CaptureInvalid and leaves the capture closed, so the next
    // Open succeeds.
    EXPECT_EQ(capture.Open({8000, 12}, &recorder), CaptureInvalid);
    ASSERT_EQ(capture.Open({}, &recorder), CaptureOk);
    EXPECT_EQ(capture.Open({}, &recorder), CaptureBadState);
    EXPECT_EQ(capture.AddBuffer(buffer.data()), CaptureInvalid);            // not prepared
    EXPECT_EQ(capture.PrepareBuffer(buffer.data(), 2047), CaptureInvalid);  // half a sample
    ASSERT_EQ(capture.PrepareBuffer(buffer.data(), 2048), CaptureOk);
    ASSERT_EQ(capture.AddBuffer(buffer.data()), CaptureOk);
    EXPECT_EQ(capture.AddBuffer(buffer.data()), CaptureInvalid);  // already queued
    // A queued buffer cannot be unprepared, yet Close still succeeds with it queued and tells the
    // listener once.
    EXPECT_EQ(capture.UnprepareBuffer(buffer.data()), CaptureBadState);
    EXPECT_EQ(capture.Close(), CaptureOk);
    EXPECT_EQ(recorder.Closed, 1);
}

TEST_F(WavCaptureTest, PlaysTheFileBlockByBlockInTimeThenSilence) {
    // 2.5 blocks of a ramp at 16 kHz: read at 8 kHz, every other sample.
    std::vector<int16_t> ramp(2560);
    // Sample i holds 10*i, so when every other sample is read, block sample k is 20*k: k = 1 gives
    // 20 and k = 255 gives 5100.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 10);
    WriteWavFile(Path("ramp.wav"), ramp, 16000);
    constexpr double Speed = 4;  // a 32 ms block (256 samples) every 8 ms
    TWavFileCapture capture(Path("ramp.wav"), Speed);
    TRecorder recorder;
    recorder.Capture = &capture;
    std::vector<uint8_t> buffer(2 * 256);
    ASSERT_EQ(capture.Open({8000, 16}, &recorder), CaptureOk);
    EXPECT_EQ(recorder.Opened, 1);
    ASSERT_EQ(capture.PrepareBuffer(buffer.data(), 512), CaptureOk);
    ASSERT_EQ(capture.AddBuffer(buffer.data()), CaptureOk);
    const auto started = Clock::now();
    ASSERT_EQ(capture.Start(), CaptureOk);
    ASSERT_TRUE(recorder.WaitFor(8));
    capture.Stop();
    // 8 blocks, 8 ms apart, cannot all be there sooner than 64 ms.
    EXPECT_GE(recorder.Times[7] - started, std::chrono::milliseconds(63));
    const std::vector<int16_t> first = Samples16(recorder.Blocks[0]);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 20);
    EXPECT_EQ(first[255], 5100);
    // 2560 samples halve to 1280, which is five 256-sample blocks. The last one comes from file
    // index 2*1279 = 2558, so it is 25580.
    EXPECT_EQ(Samples16(recorder.Blocks[4])[255], 25580);  // the file's last sample
    const std::vector<int16_t> after = Samples16(recorder.Blocks[6]);
    // Blocks after the end of the file are filled with silence instead of stopping the capture.
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(capture.Close(), CaptureOk);
}

TEST_F(WavCaptureTest, PiecesAreHeardAsTheyComeAndMakeUpTheSameBlocks) {
    std::vector<int16_t> ramp(2048);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 10);
    WriteWavFile(Path("ramp.wav"), ramp, 8000);
    // A 32 ms block of 256 samples, in pieces of 64 (8 ms).
    TWavFileCapture capture(Path("ramp.wav"));
    TRecorder recorder;
    recorder.Capture = &capture;
    std::vector<uint8_t> buffer(2 * 256);
    // The third field asks for pieces of 64 samples (128 bytes), so each 256-sample block arrives
    // as 4 pieces and 4 blocks arrive as 16.
    ASSERT_EQ(capture.Open({8000, 16, 64}, &recorder), CaptureOk);
    ASSERT_EQ(capture.PrepareBuffer(buffer.data(), 512), CaptureOk);
    ASSERT_EQ(capture.AddBuffer(buffer.data()), CaptureOk);
    const auto started = Clock::now();
    ASSERT_EQ(capture.Start(), CaptureOk);
    ASSERT_TRUE(recorder.WaitFor(4));
    capture.Stop();
    std::lock_guard guard(recorder.Lock);
    ASSERT_GE(recorder.Pieces.size(), 16u);
    std::vector<uint8_t> pieces, blocks;
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(recorder.Pieces[i].size(), 128u);
        pieces.insert(pieces.end(), recorder.Pieces[i].begin(), recorder.Pieces[i].end());
    }
    for (size_t i = 0; i < 4; ++i)
        blocks.insert(blocks.end(), recorder.Blocks[i].begin(), recorder.Blocks[i].end());
    EXPECT_EQ(pieces, blocks);
    // Each piece comes in its own time, a block's first well before the block is done.
    EXPECT_GE(recorder.PieceTimes[15] - started, std::chrono::milliseconds(127));
    // The first piece is due at 8 ms and the first block at 32 ms, so a 12 ms gap leaves room for
    // timing noise.
    EXPECT_LE(recorder.PieceTimes[0], recorder.Times[0] - std::chrono::milliseconds(12));
    EXPECT_EQ(capture.Close(), CaptureOk);
}

TEST_F(WavCaptureTest, ResetHandsBackTheQueuedBufferEmpty) {
    WriteWavFile(Path("v.wav"), std::vector<int16_t>(800, 100), 8000, 8);
    // At this speed, one 1024-sample block of 8-bit audio would take 12.8 s, so Reset must cut the
    // wait short.
    TWavFileCapture capture(Path("v.wav"), 0.01);  // so slow nothing is recorded meanwhile
    TRecorder recorder;
    recorder.Capture = &capture;
    std::vector<uint8_t> buffer(1024);
    ASSERT_EQ(capture.Open({8000, 8}, &recorder), CaptureOk);
    ASSERT_EQ(capture.PrepareBuffer(buffer.data(), 1024), CaptureOk);
    ASSERT_EQ(capture.AddBuffer(buffer.data()), CaptureOk);
    ASSERT_EQ(capture.Start(), CaptureOk);
    const auto before = Clock::now();
    ASSERT_EQ(capture.Reset(), CaptureOk);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));  // stops at once, mid-wait
    // Reset returns the queued buffer through BufferDone with no bytes, and the recorder does not
    // queue an empty block again.
    ASSERT_EQ(recorder.Blocks.size(), 1u);
    EXPECT_TRUE(recorder.Blocks[0].empty());
    EXPECT_EQ(capture.Close(), CaptureOk);
}

TEST(DefaultCapture, FollowsVocalioMicFile) {
    {
        const TScopedEnv file("VOCALIO_MIC_FILE", "/nonexistent/voice.wav");
        // With VOCALIO_MIC_FILE set, the default capture reads that file, so Probe reports the
        // missing path.
        EXPECT_EQ(CreateDefaultCapture()->Probe(), CaptureNoEntity);
    }
    const TScopedEnv none("VOCALIO_MIC_FILE", nullptr);
    // When the variable is unset, the default is a TPulseCapture. The unique_ptr lives until the
    // end of the full expression, so the cast checks a live object.
    EXPECT_NE(dynamic_cast<TPulseCapture*>(CreateDefaultCapture().get()), nullptr);
}

TEST(PulseCapture, NoServerIsAFailureToOpenNotAHang) {
    // A socket path that does not exist, so no server can answer.
    const TScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    TPulseCapture capture;
    TRecorder recorder;
    EXPECT_NE(capture.Probe(), CaptureOk);
    const int opened = capture.Open({}, &recorder);
    EXPECT_NE(opened, CaptureOk);
    EXPECT_NE(opened, CaptureBusy);  // the busy message would send the user the wrong way
    EXPECT_EQ(recorder.Opened, 0);
    // After a failed Open the capture stays closed.
    EXPECT_EQ(capture.Start(), CaptureBadState);
}
