// The mixer under the volume sliders, against a private PulseAudio server: lines move the
// server's sink, source and the synthesizer's stream; changes made elsewhere come back as
// notifications on the GUI thread; without a server everything fails quickly and cleanly.

#include <gtest/gtest.h>
#include <pulse/volume.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "panel/Audio.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "tests/support/PactlQuery.h"
#include "tests/support/PulseServer.h"
#include "tests/support/QtApp.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Gives every test the same QCoreApplication, built on the first call and kept for the whole
// process. argc and argv live in statics because QCoreApplication keeps referring to them after
// its constructor returns. Each test calls it before building a TAudio, and the fixture's callback
// compares the current thread with this application's thread.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "Audio_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The process behind a server's socket.
pid_t ServerProcess(const std::string& socketPath) {
    // Finds the pid of the process listening on a Unix socket by connecting to it and reading the
    // kernel's SO_PEERCRED credentials for the other end. A failure in socket, connect or
    // getsockopt gives -1. The descriptor is closed either way, since only the pid is needed
    // afterwards.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, so the zero-initialised address keeps a
    // terminating zero after the path.
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool found = fd >= 0 &&
                       connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) close(fd);
    return found ? peer.pid : -1;
}

// Converts a percentage to the 0..MaxLineVolume scale that GetVolume reports, so readings can be
// compared with what pactl was told. The product is formed before the division: with the 65535 top
// that the full-volume round trips read back, Percent(40) is 2621400 / 100 = 26214.
uint16_t Percent(int percent) {
    return static_cast<uint16_t>(MaxLineVolume * percent / 100);
}

// Slider values run from 0 to 127. The cases fit a level of (value * 65535 + 63) / 127 for the
// louder side, with the other side keeping its ratio to it. For example, 127 on 30000/60000 gives
// a right side of 65535 and a left side of 30000 * 65535 / 60000 = 32767. Likewise 64 gives
// (4194240 + 63) / 127 = 33026, and 1 gives 516.
TEST(SliderVolume, KeepsTheBalanceAndClamps) {
    struct TCase {
        int Value;
        uint16_t Left, Right;
        TLineVolume Expected;
    };
    const TCase cases[] = {
        {127, 30000, 60000, {32767, 65535, false}},  // the right side louder: balance 25
        {127, 60000, 30000, {65535, 32767, false}},  // mirrored
        {127, 65535, 0, {65535, 0, false}},          // hard left stays hard left
        {64, 0, 0, {33026, 33026, false}},           // nothing read: centred
        {1, 65535, 65535, {516, 516, false}},        // the quietest step still sounds
        {0, 40000, 40000, {0, 0, true}},             // the bottom mutes
        {200, 1000, 1000, {65535, 65535, false}},    // beyond the top: the top
        {-5, 1000, 1000, {0, 0, true}},              // below the bottom: muted
    };
    for (const TCase& c : cases) {
        const TLineVolume got = SliderVolume(c.Value, c.Left, c.Right);
        EXPECT_EQ(got, c.Expected)
            << "value " << c.Value << " on " << c.Left << "/" << c.Right << " gave " << got.Left
            << "/" << got.Right << " muted " << got.Muted;
    }
}

// PULSE_SERVER points at a socket path that cannot exist, so connecting fails at once.
// Construction is held to under a second, so a missing server cannot stall the program's start.
// For each of the three index pairs tried, every query then reports nothing and every write fails.
TEST(Audio, WithoutAServerFailsQuicklyAndCleanly) {
    App();
    TScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    QElapsedTimer clock;
    clock.start();
    TAudio audio;
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(audio.Opened());
    EXPECT_TRUE(audio.DestinationNames().isEmpty());
    EXPECT_TRUE(audio.LineNames(SpeakersDestination).isEmpty());
    for (const auto& [destination, source] : {std::pair{0, 0}, {0, 1}, {1, 1}}) {
        EXPECT_EQ(audio.ComponentType(destination, source), 0);
        EXPECT_FALSE(audio.LineAvailable(destination, source));
        EXPECT_FALSE(audio.GetVolume(destination, source));
        EXPECT_FALSE(audio.SetVolume(destination, source, false, 1000, 1000));
        EXPECT_FALSE(audio.SetSliderVolume(destination, source, 100));
    }
}

// Each test gets its own PulseAudio server and a TAudio connected to it; where pulseaudio is not
// installed the test is skipped rather than failed. The change callback records every notification
// and checks two things: that the notification comes from this TAudio, and that it runs on the
// application's thread.
class AudioOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(Server.Start()) << Server.Log();
        Audio = std::make_unique<TAudio>(nullptr, [this](TAudio* sender, int destination,
                                                         int source) {
            EXPECT_EQ(sender, Audio.get());
            EXPECT_EQ(QThread::currentThread(), App().thread());
            // Availability is read inside the callback, because by the time a test looks, a later
            // change may already have made or removed the line.
            Changes.push_back({destination, source, sender->LineAvailable(destination, source)});
        });
        ASSERT_TRUE(Audio->Opened());
    }

    struct TChange {
        int Destination;
        int Source;
        bool Available;  // as the notified program found the line
    };

    // Waits for a notification of the line (one that found it available or not, when given),
    // forgetting the ones before it.
    bool Notified(int destination, int source, std::optional<bool> available = std::nullopt) {
        // Every recorded change is scanned each time WaitFor polls, so a matching notification
        // counts wherever it sits in the list. Afterwards the list is cleared whether or not a
        // match was seen. This also drops later notifications gathered during the wait, so each
        // call only sees what arrives after the previous one.
        const bool seen = WaitFor([&] {
            for (const TChange& change : Changes)
                if (change.Destination == destination && change.Source == source &&
                    (!available || change.Available == *available))
                    return true;
            return false;
        });
        Changes.clear();
        return seen;
    }

    TPulseServer Server;
    std::unique_ptr<TAudio> Audio;
    std::vector<TChange> Changes;
};

// Fixes the index layout the panel relies on. Destination 0 holds the speakers and synthesizer
// lines, destination 1 holds wave-in and microphone, and a third destination reports type 0. On a
// fresh server the sink and the default source are readable, while the recording destination's own
// line is not.
TEST_F(AudioOnServer, OpensWithTheLinesTheSlidersLookFor) {
    EXPECT_EQ(Audio->ComponentType(0, 0), ComponentSpeakers);
    EXPECT_EQ(Audio->ComponentType(0, 1), ComponentSynthesizer);
    EXPECT_EQ(Audio->ComponentType(1, 0), ComponentWaveIn);
    EXPECT_EQ(Audio->ComponentType(1, 1), ComponentMicrophone);
    EXPECT_EQ(Audio->ComponentType(2, 0), 0);
    EXPECT_EQ(Audio->DestinationNames().size(), 2);
    EXPECT_FALSE(Audio->LineNames(SpeakersDestination).first().isEmpty());
    EXPECT_TRUE(Audio->LineAvailable(SpeakersDestination, DestinationLine));
    EXPECT_TRUE(Audio->LineAvailable(RecordingDestination, MicrophoneSource));
    EXPECT_FALSE(Audio->LineAvailable(RecordingDestination, DestinationLine));
    // No synthesizer plays: its line cannot be read, so a slider move writes nothing.
    EXPECT_FALSE(Audio->LineAvailable(SpeakersDestination, SynthesizerSource));
    EXPECT_FALSE(Audio->GetVolume(SpeakersDestination, SynthesizerSource));
    EXPECT_FALSE(Audio->SetSliderVolume(SpeakersDestination, SynthesizerSource, 100));
}

// Slider 127 writes PA_VOLUME_NORM to both channels and clears mute, and a full sink reads back as
// 65535 on both sides. Slider 0 writes zero and also sets mute.
TEST_F(AudioOnServer, MasterSliderMovesTheSpeakers) {
    ASSERT_TRUE(Audio->SetSliderVolume(SpeakersDestination, DestinationLine, 127));
    QJsonObject sink = Named("sinks", "vocalio_sink");
    EXPECT_EQ(Channel(sink, "front-left"), int(PA_VOLUME_NORM));
    EXPECT_EQ(Channel(sink, "front-right"), int(PA_VOLUME_NORM));
    EXPECT_FALSE(sink["mute"].toBool());
    EXPECT_EQ(Audio->GetVolume(SpeakersDestination, DestinationLine),
              (TLineVolume{65535, 65535, false}));

    ASSERT_TRUE(Audio->SetSliderVolume(SpeakersDestination, DestinationLine, 0));
    sink = Named("sinks", "vocalio_sink");
    EXPECT_EQ(Channel(sink, "front-left"), 0);
    EXPECT_EQ(Channel(sink, "front-right"), 0);
    EXPECT_TRUE(sink["mute"].toBool());

    // A balance set elsewhere survives the slider: the louder side takes the level.
    ASSERT_TRUE(Pactl("set-sink-volume vocalio_sink 30% 60%"));
    // The left side is expected within 2 of half norm, which absorbs the rounding of going through
    // the 16-bit line scale and back.
    ASSERT_TRUE(Audio->SetSliderVolume(SpeakersDestination, DestinationLine, 127));
    sink = Named("sinks", "vocalio_sink");
    EXPECT_EQ(Channel(sink, "front-right"), int(PA_VOLUME_NORM));
    EXPECT_NEAR(Channel(sink, "front-left"), PA_VOLUME_NORM / 2, 2);
    EXPECT_FALSE(sink["mute"].toBool());
}

TEST_F(AudioOnServer, ChangeMadeElsewhereIsReportedAndReadsBack) {
    // Changes is emptied first, so notifications queued while the fixture started cannot satisfy
    // the first wait.
    Changes.clear();
    ASSERT_TRUE(Pactl("set-sink-volume vocalio_sink 40%"));
    ASSERT_TRUE(Notified(SpeakersDestination, DestinationLine));
    const auto volume = Audio->GetVolume(SpeakersDestination, DestinationLine);
    ASSERT_TRUE(volume);
    EXPECT_NEAR(volume->Left, Percent(40), 2);
    EXPECT_NEAR(volume->Right, Percent(40), 2);

    ASSERT_TRUE(Pactl("set-source-mute vocalio_source 1"));
    ASSERT_TRUE(Notified(RecordingDestination, MicrophoneSource));
    EXPECT_TRUE(Audio->GetVolume(RecordingDestination, MicrophoneSource)->Muted);

    // Something that is not one of our lines says nothing.
    ASSERT_TRUE(Pactl("set-source-volume vocalio_sink.monitor 20%"));
    // Waits with a predicate that never holds, giving any notification about the sink's monitor
    // source time to arrive before checking that none did.
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(Changes.empty());
}

TEST_F(AudioOnServer, MicrophoneSliderMovesTheDefaultSource) {
    ASSERT_TRUE(Audio->SetSliderVolume(RecordingDestination, MicrophoneSource, 64));
    const QJsonObject source = Named("sources", "vocalio_source");
    // Slider 64 is 33026 on the 65535 line scale. Scaled to PulseAudio's norm it becomes 65536 *
    // 33026 / 65535 = 33026, and because that product passes 2^31 the arithmetic is done in 64
    // bits.
    const int expected = int(int64_t{PA_VOLUME_NORM} * 33026 / 65535);
    EXPECT_NEAR(Channel(source, "front-left"), expected, 2);
    EXPECT_NEAR(Channel(source, "front-right"), expected, 2);
    EXPECT_FALSE(source["mute"].toBool());
}

// Each set-default is followed by a notification for the matching line, and the next reading comes
// from the new device. Writing 65535/32767 to the five-channel sink puts norm on both left-side
// channels and half on both right-side ones, while the centre ends at norm.
TEST_F(AudioOnServer, LinesFollowNewDefaultsAndTheirChannels) {
    // Five channels: left and right are the front pair; the others follow their side.
    ASSERT_TRUE(
        Pactl("load-module module-null-sink sink_name=surround "
              "channel_map=front-left,front-right,rear-left,rear-right,front-center"));
    ASSERT_TRUE(Pactl("set-default-sink surround"));
    ASSERT_TRUE(Notified(SpeakersDestination, DestinationLine));
    ASSERT_TRUE(Pactl("set-sink-volume surround 30% 60% 50% 50% 100%"));
    ASSERT_TRUE(Notified(SpeakersDestination, DestinationLine));
    auto volume = Audio->GetVolume(SpeakersDestination, DestinationLine);
    ASSERT_TRUE(volume);
    EXPECT_NEAR(volume->Left, Percent(30), 2);
    EXPECT_NEAR(volume->Right, Percent(60), 2);

    ASSERT_TRUE(Audio->SetVolume(SpeakersDestination, DestinationLine, false, 65535, 32767));
    const QJsonObject sink = Named("sinks", "surround");
    EXPECT_EQ(Channel(sink, "front-left"), int(PA_VOLUME_NORM));
    EXPECT_EQ(Channel(sink, "rear-left"), int(PA_VOLUME_NORM));
    EXPECT_NEAR(Channel(sink, "front-right"), PA_VOLUME_NORM / 2, 1);
    EXPECT_NEAR(Channel(sink, "rear-right"), PA_VOLUME_NORM / 2, 1);
    EXPECT_EQ(Channel(sink, "front-center"), int(PA_VOLUME_NORM));

    // Above 100 % reads as the slider's top.
    ASSERT_TRUE(Pactl("set-sink-volume surround 150%"));
    ASSERT_TRUE(Notified(SpeakersDestination, DestinationLine));
    EXPECT_EQ(Audio->GetVolume(SpeakersDestination, DestinationLine),
              (TLineVolume{65535, 65535, false}));

    // A mono microphone: one value for both sides, written from Left.
    ASSERT_TRUE(Pactl("load-module module-null-source source_name=mono channels=1"));
    ASSERT_TRUE(Pactl("set-default-source mono"));
    ASSERT_TRUE(Notified(RecordingDestination, MicrophoneSource));
    ASSERT_TRUE(Pactl("set-source-volume mono 25%"));
    ASSERT_TRUE(Notified(RecordingDestination, MicrophoneSource));
    volume = Audio->GetVolume(RecordingDestination, MicrophoneSource);
    ASSERT_TRUE(volume);
    EXPECT_NEAR(volume->Left, Percent(25), 2);
    EXPECT_EQ(volume->Left, volume->Right);
    ASSERT_TRUE(Audio->SetVolume(RecordingDestination, MicrophoneSource, false, 32767, 65535));
    // The previous default source stays at norm, so only the new default was written.
    EXPECT_NEAR(Channel(Named("sources", "mono"), "mono"), PA_VOLUME_NORM / 2, 1);
    EXPECT_EQ(Channel(Named("sources", "vocalio_source"), "front-left"), int(PA_VOLUME_NORM));
}

// The synthesizer's stream exists only while a FluidSynth connection is open, and the test is
// skipped without a SoundFont. Slider 64 sets the stream near half without touching the sink.
// Closing the connection is reported as the line gone, and after that writes fail.
TEST_F(AudioOnServer, MidiSliderMovesTheSynthesizerWhileItPlays) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont installed";
    TScopedEnv audioFile("VOCALIO_AUDIO_FILE", nullptr);
    auto synth = CreateFluidSynthDevice();
    std::unique_ptr<MidiOutConnection> connection;
    ASSERT_EQ(synth->Open(connection), MIDIOUT_NOERROR);
    // Asking for an available line passes over any earlier notification about it that found none.
    ASSERT_TRUE(Notified(SpeakersDestination, SynthesizerSource, true));
    EXPECT_TRUE(Audio->LineAvailable(SpeakersDestination, SynthesizerSource));
    EXPECT_FALSE(Audio->LineNames(SpeakersDestination).at(SynthesizerSource).isEmpty());

    ASSERT_TRUE(Audio->SetSliderVolume(SpeakersDestination, SynthesizerSource, 64));
    const QJsonObject stream = SynthesizerStream();
    const int expected = int(int64_t{PA_VOLUME_NORM} * 33026 / 65535);
    EXPECT_NEAR(Channel(stream, "front-left"), expected, 2);
    EXPECT_NEAR(Channel(stream, "front-right"), expected, 2);
    // The master line is a different thing.
    EXPECT_EQ(Channel(Named("sinks", "vocalio_sink"), "front-left"), int(PA_VOLUME_NORM));

    connection.reset();
    ASSERT_TRUE(Notified(SpeakersDestination, SynthesizerSource, false));
    EXPECT_FALSE(Audio->LineAvailable(SpeakersDestination, SynthesizerSource));
    EXPECT_FALSE(Audio->SetSliderVolume(SpeakersDestination, SynthesizerSource, 100));
}

// Stopping the server is reported as the master line becoming unavailable. From then on the object
// counts as closed and every read and write fails.
TEST_F(AudioOnServer, ServerGoingAwayLeavesEveryLineUnavailable) {
    Server.Stop();
    ASSERT_TRUE(Notified(SpeakersDestination, DestinationLine, false));
    EXPECT_FALSE(Audio->Opened());
    EXPECT_FALSE(Audio->LineAvailable(RecordingDestination, MicrophoneSource));
    EXPECT_FALSE(Audio->GetVolume(SpeakersDestination, DestinationLine));
    EXPECT_FALSE(Audio->SetSliderVolume(SpeakersDestination, DestinationLine, 100));
}

// SIGSTOP freezes the server with its socket still open, so requests get no answer rather than an
// error. The first read must give up within 3 s and mark the connection closed. A notification
// must then report the master line gone.
TEST_F(AudioOnServer, ServerThatStopsAnsweringIsLetGo) {
    const pid_t server = ServerProcess(Server.Folder() + "/native");
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Audio->GetVolume(SpeakersDestination, DestinationLine));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(Audio->Opened());
    // Let go once: the next slider move does not wait again.
    clock.restart();
    EXPECT_FALSE(Audio->SetSliderVolume(SpeakersDestination, DestinationLine, 100));
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(Notified(SpeakersDestination, DestinationLine, false));
    // Resumes the server, because a stopped process leaves termination signals pending until it is
    // continued.
    kill(server, SIGCONT);
}

}  // namespace
