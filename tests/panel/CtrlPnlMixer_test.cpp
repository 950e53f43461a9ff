// The panel's mixer sliders against a private PulseAudio server: the master slider sets the
// speakers, the microphone slider the recording source, the MIDI slider the synthesizer's
// stream, and volumes changed outside the program move the knobs.
#include <gtest/gtest.h>
#include <pulse/volume.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/Main.h"
#include "app/Reg.h"
#include "karaoke/MidiKar.h"
#include "panel/Audio.h"
#include "panel/CtrlPnl.h"
#include "panel/PanelImage.h"
#include "platform/AudioCapture.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "platform/PulseMixer.h"
#include "tests/stage/StageSong.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedEnv.h"

namespace {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "panel_mixer_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

bool Pactl(const std::string& args) {
    return std::system(("pactl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

QJsonArray PactlList(const char* what) {
    FILE* pipe = popen((std::string("pactl -f json list ") + what + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    QByteArray text;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, count);
    pclose(pipe);
    return QJsonDocument::fromJson(text).array();
}

QJsonObject Named(const char* what, const QString& name) {
    for (const auto& entry : PactlList(what))
        if (entry.toObject()["name"].toString() == name) return entry.toObject();
    return {};
}

QJsonObject SynthesizerStream() {
    for (const auto& entry : PactlList("sink-inputs")) {
        const QJsonObject stream = entry.toObject();
        if (stream["properties"].toObject()["media.name"].toString() == SynthStreamName)
            return stream;
    }
    return {};
}

int Channel(const QJsonObject& line, const char* position) {
    return line["volume"].toObject()[position].toObject()["value"].toInt(-1);
}

// Drags a knob by dy pixels.
void Drag(QWidget* knob, int dy) {
    const auto send = [knob](QEvent::Type type, int y, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(3, y), knob->mapToGlobal(QPointF(3, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(knob, &event);
    };
    send(QEvent::MouseButtonPress, 3, Qt::LeftButton);
    send(QEvent::MouseMove, 3 + dy, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 3 + dy, Qt::NoButton);
}

class PanelMixerTest : public testing::Test {
  protected:
    void SetUp() override {
        EnsureApplication();
        if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(Server.Start()) << Server.Log();
        ASSERT_TRUE(Folder.isValid());
        TReg::SetSettingsFolder(Folder.filePath("settings"));
        QDir(Folder.path()).mkpath("album");
        TReg reg;
        reg.WriteInteger("OutputPortNo", 0);
        reg.WriteString("AlbumDir", Folder.filePath("album") + "/");
        reg.WriteBool("AutoAdjustMixer", false);
    }

    void MakeStage(const QStringList& songs) {
        TStageServices services;
        services.Microphone.Capture = std::make_unique<TFakeCapture>();
        services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
        services.ShowMessage = [](const QString&) {};
        services.DrawerAnimation = false;
        Stage = std::make_unique<TVocalioMain>(songs, std::move(services));
        Panel = Stage->ControlPanel();
        ASSERT_TRUE(Panel->Audio() && Panel->Audio()->Opened());
    }

    TPanelImage* Slider(int number) const {
        return Panel->findChild<TPanelImage*>(QStringLiteral("Slider%1").arg(number));
    }

    TPulseServer Server;
    QTemporaryDir Folder;
    std::unique_ptr<TVocalioMain> Stage;
    TFrmControlPanel* Panel = nullptr;
};

TEST_F(PanelMixerTest, MasterAndMicrophoneSlidersAndTheServerFollowEachOther) {
    MakeStage({});
    TPanelImage* master = Slider(1);
    TPanelImage* microphone = Slider(2);
    EXPECT_EQ(master->y(), panel::SliderTopLimit);  // the null sink starts at 100 %

    Drag(master, 100);  // to the bottom: muted
    ASSERT_TRUE(WaitFor([] { return Named("sinks", "vocalio_sink")["mute"].toBool(); }));
    Drag(master, -100);  // to the top: 100 %, sounding
    ASSERT_TRUE(WaitFor([] {
        const QJsonObject sink = Named("sinks", "vocalio_sink");
        return !sink["mute"].toBool() && Channel(sink, "front-left") == int(PA_VOLUME_NORM);
    }));

    // Changed outside the program: the knob follows.
    ASSERT_TRUE(Pactl("set-sink-volume vocalio_sink 50%"));
    EXPECT_TRUE(WaitFor([&] { return master->y() == panelmath::KnobTopForLevel(32768); }))
        << master->y();

    // The microphone slider halfway: the source at half volume.
    Drag(microphone, (panel::SliderBottomLimit - panel::SliderTopLimit) / 2 - microphone->y() +
                         panel::SliderTopLimit);
    const int value = int(std::lround(panelmath::SliderValue(microphone->y())));
    const int expected = int(int64_t{PA_VOLUME_NORM} * ((value * 65535 + 63) / 127) / 65535);
    EXPECT_TRUE(WaitFor([&] {
        const QJsonObject source = Named("sources", "vocalio_source");
        return std::abs(Channel(source, "front-left") - expected) <= 2;
    })) << Channel(Named("sources", "vocalio_source"), "front-left")
        << " vs " << expected;
    ASSERT_TRUE(Pactl("set-source-volume vocalio_source 25%"));
    EXPECT_TRUE(WaitFor([&] { return microphone->y() == panelmath::KnobTopForLevel(16384); }));
}

TEST_F(PanelMixerTest, MidiSliderMovesTheSynthesizersStreamWhileASongPlays) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont installed";
    TScopedEnv audioFile("VOCALIO_AUDIO_FILE", nullptr);
    const QString song = Folder.filePath("ciranda.kar");
    fixtures::WriteFile(
        song.toStdString(),
        stagetest::KaraokeFile({{1000, "/Ci", 60, 400}, {1500, "ran", 62, 400}}, true, 20000));
    MakeStage({song});
    TPanelImage* midi = Slider(3);
    ASSERT_TRUE(WaitFor([&] { return midi->isEnabled() && !SynthesizerStream().isEmpty(); }));
    Drag(midi, panel::SliderBottomLimit - midi->y());  // bottom: muted
    EXPECT_TRUE(WaitFor([] { return SynthesizerStream()["mute"].toBool(); }));
    Drag(midi, -100);
    EXPECT_TRUE(WaitFor([] {
        const QJsonObject stream = SynthesizerStream();
        return !stream["mute"].toBool() && Channel(stream, "front-left") == int(PA_VOLUME_NORM);
    }));
    // Without the synthesizer the slider rests, disabled.
    Stage->Song().Stop();
    EXPECT_TRUE(WaitFor([&] { return !midi->isEnabled(); }));
}

}  // namespace
