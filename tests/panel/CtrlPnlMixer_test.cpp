// The panel's mixer sliders against a private PulseAudio server: the master slider sets the
// speakers, the microphone slider the recording source, the MIDI slider the synthesizer's
// stream, and volumes changed outside the program move the knobs.
#include <gtest/gtest.h>
#include <pulse/volume.h>

#include <QApplication>
#include <QJsonObject>
#include <QMouseEvent>
#include <memory>

#include "panel/Audio.h"
#include "panel/CtrlPnl.h"
#include "panel/PanelImage.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "tests/support/PactlQuery.h"
#include "tests/support/PulseServer.h"
#include "tests/support/QtApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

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

// The stage on the system's own MIDI devices (the synthesizer), its song in real time.
class PanelMixerTest : public TStageFixture {
  protected:
    PanelMixerTest() : TStageFixture(TRecorders{}) {}

    void SetUp() override {
        TStageFixture::SetUp();
        if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(Server.Start()) << Server.Log();
    }

    void MakeStage(const QStringList& songs) {
        TStageServices services = Services();
        services.SongClock = nullptr;
        services.MakeSongTimer = nullptr;
        TStageFixture::MakeStage(songs, std::move(services));
        Panel = Stage->ControlPanel();
        ASSERT_TRUE(Panel->Audio() && Panel->Audio()->Opened());
    }

    TPanelImage* Slider(int number) const {
        return Panel->findChild<TPanelImage*>(QStringLiteral("Slider%1").arg(number));
    }

    TPulseServer Server;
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
    const QString song =
        Song("ciranda.kar", {{1000, "/Ci", 60, 400}, {1500, "ran", 62, 400}}, 20000);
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
