#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "scoring/Mic.h"
#include "tests/support/PulseServer.h"
#include "tests/support/VoiceWriter.h"

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "pulse_capture_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Plays a held note into the server's null sink until stopped, from its own thread.
class TNotePlayer {
  public:
    TNotePlayer(const char* sink, int32_t note) {
        Worker = std::thread([this, sink, note] { Play(sink, note); });
    }
    ~TNotePlayer() {
        Stopping = true;
        Worker.join();
    }
    int Error = 0;

  private:
    void Play(const char* sink, int32_t note) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 8000, 1};
        // A short playback buffer keeps the null sink (and so its monitor) running in small
        // steps; by default it would render two seconds at a time.
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
            static_cast<uint32_t>(-1);
        attributes.tlength = 8000 * sizeof(int16_t) / 10;
        pa_simple* stream = pa_simple_new(nullptr, "vocalio-test", PA_STREAM_PLAYBACK, sink, "nota",
                                          &sampleFormat, nullptr, &attributes, &Error);
        if (!stream) return;
        const std::vector<int16_t> second =
            SynthesizeVoice({{0, 1000, note}}, 1000, {.VibratoCents = 0});
        while (!Stopping &&
               pa_simple_write(stream, second.data(), 8000 * sizeof(int16_t), &Error) >= 0) {
        }
        pa_simple_free(stream);
    }
    std::atomic<bool> Stopping{false};
    std::thread Worker;
};

}  // namespace

TEST(PulseCapture, HearsANotePlayedIntoTheServer) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
    App();
    TPulseServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    // The microphone records the default source: here, what the null sink plays.
    ASSERT_EQ(TPulseMixer().SetDefaultSource("vocalio_sink.monitor"), 0);

    TNotePlayer player("vocalio_sink", 69);
    QStringList errors;
    TMicrophoneServices services;
    services.AutoAdjustMixer = false;
    services.ShowError = [&](const QString& text) { errors << text; };
    TMicrophone mic(nullptr, 1024, 8000, 16, std::move(services));
    ASSERT_TRUE(errors.empty()) << errors.join("\n").toStdString();
    mic.SetTargetNote(69);

    // The null sink renders its first two seconds in one go; once blocks flow, count them for
    // three seconds.
    mic.Start(true);
    ASSERT_TRUE(mic.Active()) << errors.join("\n").toStdString();
    QElapsedTimer clock;
    clock.start();
    while (mic.BufferCount() < 4 && clock.elapsed() < 5000)
        App().processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GE(mic.BufferCount(), 4) << "no blocks arrived";
    mic.SetBufferCount(0);
    mic.SetCentrePower(0);
    mic.SetPeakLevel(0);
    clock.restart();
    while (clock.elapsed() < 3000) App().processEvents(QEventLoop::AllEvents, 20);
    const double perSecond = mic.BufferCount() * 1000.0 / clock.elapsed();
    mic.Stop();

    EXPECT_EQ(player.Error, 0);
    EXPECT_TRUE(errors.empty()) << errors.join("\n").toStdString();
    EXPECT_NEAR(perSecond, 7.8125, 1.0);  // 1024 samples at 8000 Hz: one block per 128 ms
    EXPECT_GT(mic.CentrePower(), 10 * mic.LowPower());
    EXPECT_GT(mic.CentrePower(), 10 * mic.HighPower());
    EXPECT_GT(mic.PeakLevel(), 0);
}
