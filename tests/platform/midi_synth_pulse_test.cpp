// The synthesizer's sound reaches the desktop's audio server: a private PulseAudio server with a
// null sink, whose monitor the test records. Without any audio output the device refuses to
// open instead of failing later.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/MidiDeviceFluidSynth.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ToneAnalysis.h"

using namespace std::chrono_literals;

namespace {

constexpr int Rate = 44100;

// Records `ms` milliseconds of the null sink's monitor, mono, -1..1.
class MonitorRecorder {
  public:
    bool Start(int ms) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        int error = 0;
        stream_ = pa_simple_new(nullptr, "vocalio-test", PA_STREAM_RECORD, "vocalio_sink.monitor",
                                "monitor", &format, nullptr, nullptr, &error);
        if (!stream_) return false;
        thread_ = std::thread([this, ms] {
            std::vector<int16_t> block(Rate / 100);
            for (int i = 0; i < ms / 10; ++i) {
                if (pa_simple_read(stream_, block.data(), block.size() * 2, nullptr) < 0) break;
                for (int16_t v : block) samples_.push_back(v / 32768.0);
            }
        });
        return true;
    }
    std::vector<double> Finish() {
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
        return samples_;
    }
    ~MonitorRecorder() { Finish(); }

  private:
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::vector<double> samples_;
};

}  // namespace

TEST(FluidSynthPulse, PlaysThroughTheAudioServer) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont installed";
    if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
    TScopedEnv audioFile("VOCALIO_AUDIO_FILE", nullptr);
    TPulseServer server;
    ASSERT_TRUE(server.Start()) << server.Log();

    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.Start(2500));  // room for the server's buffering
    auto synth = CreateFluidSynthDevice();
    std::unique_ptr<MidiOutConnection> handle;
    ASSERT_EQ(synth->Open(handle), MIDIOUT_NOERROR);
    std::this_thread::sleep_for(200ms);
    handle->ShortMsg(PackShortMessage(0x90, 69, 110));
    std::this_thread::sleep_for(1000ms);
    handle->ShortMsg(PackShortMessage(0x80, 69, 0));
    const std::vector<double> sound = recorder.Finish();
    handle.reset();

    const auto note = AfterOnset(sound, Rate * 60 / 1000, Rate * 400 / 1000);
    ASSERT_EQ(note.size(), size_t(Rate * 400 / 1000))
        << "the note did not reach the audio server whole";
    EXPECT_NEAR(StrongestFrequency(note, Rate), 440.0, 440.0 * 0.02);
}

TEST(FluidSynthPulse, NoAudioOutputIsAFailedOpen) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont installed";
    // With a sound card, ALSA is a working fallback; only a machine without one can show this.
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has ALSA devices";
    TScopedEnv audioFile("VOCALIO_AUDIO_FILE", nullptr);
    TScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    auto synth = CreateFluidSynthDevice();
    std::unique_ptr<MidiOutConnection> handle;
    EXPECT_EQ(synth->Open(handle), MIDIOUT_NODRIVER);
    EXPECT_FALSE(handle);
}
