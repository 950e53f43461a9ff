// The control panel off screen, on the real stage with a recording MIDI device and a clock the
// test moves: the transport follows the play state, the display scrolls the title and shows
// short messages, tempo, key and channel volumes change what is sent, and a seek moves the song
// without leaving a note sounding.
#include "panel/CtrlPnl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <array>
#include <memory>

#include "midi/cmpMidiOutput.h"
#include "panel/PanelImage.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;
using TFace = TPanelImage::TFace;

// Thirty syllables, one every 200 ms from 1 s on; a chord note holds from 0 to 10 s.
std::vector<TSyllableAt> LongSong() {
    // Syllables start at 1000 + 200 * i ms for i = 0..29, so the last starts at 6800 ms and the
    // one at 6000 ms is i = 25. Their keys cycle through 60..71, and each lasts 150 ms. Every
    // tenth text begins with a slash. The seek test depends on these times.
    std::vector<TSyllableAt> syllables;
    for (int i = 0; i < 30; ++i)
        syllables.push_back(
            {uint32_t(1000 + 200 * i), i % 10 == 0 ? "/la" : "la", uint8_t(60 + i % 12), 150});
    return syllables;
}

// Builds a mouse event at a point local to the widget, with its global position mapped from that
// point. The left button is held except on release, and it is named as the cause except on moves,
// which have none. sendEvent delivers the event synchronously, so its effects can be checked as
// soon as it returns.
void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

void Press(QWidget* widget, Qt::KeyboardModifiers modifiers = {}) {
    Send(widget, QEvent::MouseButtonPress, QPoint(2, 2), modifiers);
}
// The default point lies inside the widget, so a press followed by this release makes a click; a
// release elsewhere lets go off the button.
void Release(QWidget* widget, QPoint at = QPoint(2, 2)) {
    Send(widget, QEvent::MouseButtonRelease, at);
}
void Click(QWidget* widget, Qt::KeyboardModifiers modifiers = {}) {
    Press(widget, modifiers);
    Release(widget);
}

// Notes started on the device and not ended since (note on with velocity 0 ends one too).
int SoundingNotes(const RecordingMidiDevice& device) {
    // Replays every recorded short message in order, counting starts per channel and key in a 16
    // by 128 table. Messages are packed as status | key << 8 | velocity << 16, so 0x403C91 is a
    // note on for channel index 1, key 60, velocity 64. An end only lowers a positive count, so a
    // stray note off cannot make the total negative.
    std::array<int, 16 * 128> sounding{};
    for (const uint32_t message : device.ShortMessages()) {
        const uint32_t status = message & 0xF0, channel = message & 0x0F;
        const uint32_t key = (message >> 8) & 0x7F, velocity = (message >> 16) & 0x7F;
        int& count = sounding[channel * 128 + key];
        if (status == 0x90 && velocity > 0) ++count;
        if ((status == 0x80 || (status == 0x90 && velocity == 0)) && count > 0) --count;
        // Controllers 123 and 120 are MIDI's all notes off and all sound off, so either one ends
        // every note on its channel at once.
        if (status == 0xB0 && (key == 123 || key == 120))
            for (int k = 0; k < 128; ++k) sounding[channel * 128 + k] = 0;
    }
    int total = 0;
    for (const int count : sounding) total += count;
    return total;
}

// The fixture's songs default to LongSong ending at 10 s. NoServer is a member, so PULSE_SERVER
// points nowhere before SetUp and MakeStage run and for the whole test. The panel's mixer
// therefore has no server, and its sliders act on nothing.
class PanelTest : public TStageFixture {
  protected:
    QString Song(const QString& name, const std::vector<TSyllableAt>& syllables = LongSong(),
                 uint32_t endMs = 10000) {
        return TStageFixture::Song(name, syllables, endMs);
    }

    // Panel is read again after every call, because a test may build a second stage and the panel
    // belongs to the current one.
    void MakeStage(const QStringList& songs) {
        TStageFixture::MakeStage(songs, Services());
        Panel = Stage->ControlPanel();
    }

    TPanelImage* Button(const char* name) const {
        return Panel->findChild<TPanelImage*>(QString::fromLatin1(name));
    }
    QLabel* Label(const char* name) const {
        return Panel->findChild<QLabel*>(QString::fromLatin1(name));
    }
    // Channel sliders are named from Slider4 on: channel 0 is Slider4 and channel 15 is Slider19.
    TPanelImage* ChannelSlider(int channel) const {
        return Panel->findChild<TPanelImage*>(QStringLiteral("Slider%1").arg(channel + 4));
    }
    // The states the tests expect are 0 stopped, 1 paused, 2 playing, and 3 fast-forwarding while
    // play is held.
    int State() const { return Stage->Song().State(); }

    // No PulseAudio server answers here: the mixer sliders act on nothing.
    TScopedEnv NoServer{"PULSE_SERVER", "unix:/nonexistent/vocalio/native"};
    TFrmControlPanel* Panel = nullptr;
};

// Walks the transport through a table of actions, checking after each one the play state and both
// buttons' faces. A button is On while held, Lit for the current mode and Off otherwise. Two songs
// are reserved, so after the walk one is still queued. The first press of play while stopped takes
// it; once the queue is empty, a press only shows the pressed face.
TEST_F(PanelTest, TransportFollowsThePlayState) {
    MakeStage({Song("ciranda.kar"), Song("marcha.kar")});
    ASSERT_EQ(State(), 2);
    TPanelImage* play = Button("PlayBtn");
    TPanelImage* pause = Button("PauseBtn");
    EXPECT_EQ(play->Face(), TFace::Lit);
    // The song is 2 s in before the steps begin, so notes are playing and the later check shows
    // that stopping ended them.
    PlayTo(2000);

    struct TStep {
        const char* What;
        std::function<void()> Act;
        int State;
        TFace PlayFace, PauseFace;
    };
    const TStep steps[] = {
        {"holding play fast-forwards", [&] { Press(play); }, 3, TFace::On, TFace::Off},
        {"letting go plays on", [&] { Release(play); }, 2, TFace::Lit, TFace::Off},
        {"a click fast-forwards only while held", [&] { Click(play); }, 2, TFace::Lit, TFace::Off},
        {"pause", [&] { Click(pause); }, 1, TFace::Off, TFace::Lit},
        {"play resumes", [&] { Click(play); }, 2, TFace::Lit, TFace::Off},
        {"rewind plays from the start", [&] { Click(Button("RewBtn")); }, 2, TFace::Lit,
         TFace::Off},
        {"pause again", [&] { Click(pause); }, 1, TFace::Off, TFace::Lit},
        {"rewind while paused plays", [&] { Click(Button("RewBtn")); }, 2, TFace::Lit, TFace::Off},
        {"stop, broken off early: nothing else starts", [&] { Click(Button("StopBtn")); }, 0,
         TFace::Off, TFace::Off},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Act();
        EXPECT_EQ(State(), step.State);
        EXPECT_EQ(play->Face(), step.PlayFace);
        EXPECT_EQ(pause->Face(), step.PauseFace);
        if (step.State == 3) {
            EXPECT_EQ(Stage->Song().Player().Speed(), TMidiPlayer::FastForwardSpeed);
        }
        if (step.State >= 2) {
            EXPECT_TRUE(Stage->LyricTimerEnabled());
        }
    }
    EXPECT_EQ(SoundingNotes(*Device), 0);
    EXPECT_EQ(Panel->DisplayText(), TFrmControlPanel::IdleText);
    EXPECT_EQ(Stage->Show().Queue().size(), 1u);

    // Play while stopped takes the next reserved song.
    Press(play);
    EXPECT_EQ(State(), 2);
    EXPECT_TRUE(Stage->Show().Queue().empty());
    Release(play);
    EXPECT_EQ(play->Face(), TFace::Lit);
    Click(Button("StopBtn"));
    // With nothing reserved it only shows its pressed picture.
    Press(play);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(play->Face(), TFace::On);
    Release(play);
    EXPECT_EQ(play->Face(), TFace::Off);
}

// The display shows the idle text until a song is loaded. A tempo click puts up a short message
// over it, and ShortMsgTimerTimer takes that message down again.
TEST_F(PanelTest, DisplayScrollsTheTitleAndShowsShortMessagesOverIt) {
    MakeStage({});
    EXPECT_EQ(Panel->DisplayText(), "*** V O C A L I O ***");
    // A short message while idle gives the idle text back.
    Click(Button("PlusTempoBtn"));
    EXPECT_EQ(Panel->DisplayText(), "Tempo: 101%");
    Panel->ShortMsgTimerTimer();
    EXPECT_EQ(Panel->DisplayText(), "*** V O C A L I O ***");
    Panel->TempoLblClick();

    MakeStage({Song("Ciranda_Cirandinha.kar")});
    // The marquee is 31 spaces, then the title, then the length, and each tick drops one leading
    // character. The first tick shows it whole and tick k shows mid(k - 1), so after
    // marquee.size() - 1 ticks only the last two characters remain. The next tick starts over
    // instead of emptying the display.
    const QString marquee = QString(31, ' ') + "Ciranda_Cirandinha - (00:10)";
    Panel->DisplayTimerTimer();
    EXPECT_EQ(Panel->DisplayText(), marquee);
    Panel->DisplayTimerTimer();
    EXPECT_EQ(Panel->DisplayText(), marquee.mid(1));
    for (int i = 2; i < marquee.size() - 1; ++i) Panel->DisplayTimerTimer();
    EXPECT_EQ(Panel->DisplayText(), marquee.right(2));
    Panel->DisplayTimerTimer();  // back to the start
    EXPECT_EQ(Panel->DisplayText(), marquee);

    struct TCase {
        const char* Button;
        Qt::KeyboardModifiers Modifiers;
        const char* Message;
        const char* Label;
    };
    // A plain click steps by 1; Ctrl or Alt steps tempo by 10 and key by 12. Tempo therefore goes
    // 100, 101, 111, 101, and the key goes 0, +1, 0, -12. Each click sets both the display message
    // and the matching label.
    const TCase cases[] = {
        {"PlusTempoBtn", {}, "Tempo: 101%", "101"},
        {"PlusTempoBtn", Qt::ControlModifier, "Tempo: 111%", "111"},
        {"MinusTempoBtn", Qt::AltModifier, "Tempo: 101%", "101"},
        {"PlusKeyBtn", {}, "Tom: +1", "+1"},
        {"MinusKeyBtn", {}, "Tom: 0", "0"},
        {"MinusKeyBtn", Qt::ControlModifier, "Tom: -12", "-12"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        Click(Button(c.Button), c.Modifiers);
        EXPECT_EQ(Panel->DisplayText(), c.Message);
        const bool tempo = QString(c.Button).contains("Tempo");
        EXPECT_EQ(Label(tempo ? "TempoLbl" : "KeyLbl")->text(), c.Label);
    }
    EXPECT_EQ(Stage->Song().Player().TempoPercent(), 101);
    EXPECT_EQ(Panel->KeyShift(), -12);
    // The end of a short message lets the title scroll on.
    Panel->ShortMsgTimerTimer();
    // The display is empty right after the message ends, and the next tick shows part of the
    // marquee again.
    EXPECT_EQ(Panel->DisplayText(), "");
    Panel->DisplayTimerTimer();
    EXPECT_TRUE(marquee.endsWith(Panel->DisplayText().trimmed()));
    // Stopping sets tempo and key back.
    Click(Button("StopBtn"));
    EXPECT_EQ(Stage->Song().Player().TempoPercent(), 100);
    EXPECT_EQ(Panel->KeyShift(), 0);
    EXPECT_EQ(Label("KeyLbl")->text(), "0");
    EXPECT_EQ(Label("TempoLbl")->text(), "100");
    EXPECT_EQ(Panel->DisplayText(), "*** V O C A L I O ***");
}

// A press with Ctrl released outside the button changes nothing and leaves its face Off. A click
// shifts every track output port by one semitone. The first melody note, key 60 at 1000 ms on
// channel index 0, therefore goes out as 61 by 1100 ms, and a click on the key label sets the
// shift back to 0.
TEST_F(PanelTest, KeyShiftIsKeptShownAndHeardTogether) {
    MakeStage({Song("ciranda.kar")});
    TPanelImage* plus = Button("PlusKeyBtn");
    // Pressed, then let go off the button: nothing changes anywhere.
    Press(plus, Qt::ControlModifier);
    Release(plus, QPoint(-30, -30));
    EXPECT_EQ(Panel->KeyShift(), 0);
    EXPECT_EQ(Label("KeyLbl")->text(), "0");
    EXPECT_EQ(plus->Face(), TFace::Off);
    Click(plus);
    EXPECT_EQ(Panel->KeyShift(), 1);
    EXPECT_EQ(Label("KeyLbl")->text(), "+1");
    for (int i = 0; i < Stage->Song().TrackOutputs().Count(); ++i)
        EXPECT_EQ(Stage->Song().TrackOutputs().Output(i)->Port()->KeyIncrement(), 1);
    // The melody (channel 1) sounds a semitone up.
    Device->Clear();
    PlayTo(1100);
    bool raised = false;
    for (const uint32_t message : Device->ShortMessages())
        if ((message & 0xFF) == 0x90 && ((message >> 8) & 0x7F) == 61) raised = true;
    EXPECT_TRUE(raised);
    Panel->KeyLblClick();
    EXPECT_EQ(Stage->Song().TrackOutputs().Output(0)->Port()->KeyIncrement(), 0);
    EXPECT_EQ(Panel->DisplayText(), "Tom: 0");
}

// Key shifts stop at plus or minus 24, as 23 + 12 gives 24 and -20 - 12 gives -24. KeyText writes
// a sign on every value except 0.
TEST(PanelMath, TempoKeySliderAndProgressArithmetic) {
    using namespace panelmath;
    struct TTempo {
        int Tempo, Step, Expected;
    };
    for (const TTempo& c : {TTempo{400, 1, 400},
                            {399, 10, 409},
                            {395, 10, 405},
                            {10, -1, 10},
                            {11, -10, 1},
                            {100, -1, 99}}) {
        EXPECT_EQ(SteppedTempo(c.Tempo, c.Step), c.Expected) << c.Tempo << " + " << c.Step;
    }
    struct TKey {
        int Key, Step, Expected;
        const char* Text;
    };
    for (const TKey& c : {TKey{23, 12, 24, "+24"},
                          {-20, -12, -24, "-24"},
                          {0, 1, 1, "+1"},
                          {1, -1, 0, "0"},
                          {-2, -1, -3, "-3"}}) {
        EXPECT_EQ(SteppedKey(c.Key, c.Step), c.Expected);
        EXPECT_EQ(KeyText(c.Expected), c.Text);
    }
    // Knob tops and values: the top is loudest; out-of-range levels stay on the travel.
    EXPECT_EQ(SliderValue(panel::SliderTopLimit), 127);
    EXPECT_EQ(SliderValue(panel::SliderBottomLimit), 0);
    EXPECT_EQ(SliderValue(panel::SliderTopLimit - 20), 127);
    EXPECT_EQ(KnobTopForLevel(65535), panel::SliderTopLimit);
    EXPECT_EQ(KnobTopForLevel(0), panel::SliderBottomLimit);
    EXPECT_EQ(KnobTopForLevel(70000), panel::SliderTopLimit);
    EXPECT_EQ(KnobTopForChannelVolume(127), panel::SliderTopLimit);
    EXPECT_EQ(KnobTopForChannelVolume(0), panel::SliderBottomLimit);
    // Every pixel of the travel must map to a value that maps back to that same pixel. Distinct
    // pixels therefore give distinct rounded values, so the travel spans at most 128 pixels.
    for (int top = panel::SliderTopLimit; top <= panel::SliderBottomLimit; ++top)
        EXPECT_EQ(KnobTopForChannelVolume(int(std::lround(SliderValue(top)))), top);

    EXPECT_EQ(ProgressFraction(5000, 0), 0);  // a song without length
    EXPECT_EQ(ProgressFraction(5000, 10000), 0.5);
    EXPECT_EQ(ProgressFraction(12000, 10000), 1);
    // A long, fine song: the product passes 32 bits.
    EXPECT_EQ(SeekPosition(530, 30, 1030, 2000000000), 1000000000);
    // The argument order is x, left, right, length. For example, (530 - 30) / (1030 - 30) of
    // 2,000,000,000 is 1,000,000,000. A position past right gives the full length, and left equal
    // to right gives 0 instead of a division by zero.
    EXPECT_EQ(SeekPosition(2000, 30, 1030, 2000000000), 2000000000);
    EXPECT_EQ(SeekPosition(30, 30, 30, 1000), 0);

    std::vector<TSillable> syllables(3);
    syllables[0].Tick = 100;
    syllables[1].Tick = 200;
    syllables[2].Tick = 300;
    struct TResume {
        int32_t Position;
        int Expected;
    };
    // ResumeSyllable picks the last syllable whose tick is at or before the position. So 150 gives
    // 0, 250 gives 1 and 900 gives 2; a position before the first syllable gives -1.
    for (const TResume& c : {TResume{50, -1}, {100, 0}, {150, 0}, {250, 1}, {300, 2}, {900, 2}})
        EXPECT_EQ(ResumeSyllable(syllables, c.Position), c.Expected) << c.Position;
    EXPECT_EQ(ResumeSyllable({}, 10), -1);
    // A carriage return in the title becomes three asterisks between spaces, and ElapsedText turns
    // 754000 ms, which is 754 s, into 12:34.
    EXPECT_EQ(MarqueeText("Ciranda\rCirandinha"), QString(31, ' ') + "Ciranda *** Cirandinha");
    EXPECT_EQ(ElapsedText(754000), "12:34");
    EXPECT_EQ(ElapsedText(0), "00:00");
}

// Seeks by dragging the progress light while the song plays at 1.5 s with notes sounding. On
// release, playback continues from syllable 25, the last at or before 6000 ms, with no note left
// sounding. A drop past the end resumes at syllable 29. A drag while stopped leaves the light at
// the left limit.
TEST_F(PanelTest, SeekMovesSongAndSyllableWithoutANoteLeftSounding) {
    MakeStage({Song("ciranda.kar")});
    PlayTo(0);
    PlayTo(1500);
    QLabel* light = Stage->Semaforo();
    ASSERT_NE(light, nullptr);
    const int left = Panel->TrackerLeftLimit(), right = Panel->TrackerRightLimit();
    ASSERT_GT(right, left);
    ASSERT_GT(SoundingNotes(*Device), 0);  // the chord and a melody note

    // Drag the light to 60 % of the song (6 s: after syllable 25 at 6000 ms).
    Send(light, QEvent::MouseButtonPress, QPoint(1, 1));
    // The width is multiplied before dividing, so truncation happens only once. The mouse-move
    // point is local to the light, so the light's own x is subtracted from the target.
    const int target = left + (right - left) * 6 / 10;
    // The light's left edge goes where the pointer is.
    Send(light, QEvent::MouseMove, QPoint(target - light->x(), 1));
    EXPECT_EQ(light->x(), target);
    Send(light, QEvent::MouseButtonRelease, QPoint(1, 1));
    EXPECT_EQ(SoundingNotes(*Device), 0);
    EXPECT_EQ(State(), 2);
    EXPECT_TRUE(Stage->LyricTimerEnabled());
    const int index = Stage->Song().Lyric()->Index;
    const TSillable syllable = Stage->Song().Lyric()->GetSillable(index);
    EXPECT_EQ(Stage->Song().Player().Position(), syllable.Tick);
    EXPECT_LE(syllable.Tick, 6000);
    EXPECT_GT(Stage->Song().Lyric()->GetSillable(index + 1).Tick, 6000 - 200);

    // Dropped after the last syllable: playback resumes at the last one.
    Send(light, QEvent::MouseButtonPress, QPoint(1, 1));
    Send(light, QEvent::MouseMove, QPoint(right - light->x() + 5, 1));
    Send(light, QEvent::MouseButtonRelease, QPoint(1, 1));
    EXPECT_EQ(Stage->Song().Lyric()->Index, 29);
    EXPECT_EQ(Stage->Song().Player().Position(), Stage->Song().Lyric()->GetSillable(29).Tick);

    // A drag while stopped moves nothing.
    Click(Button("StopBtn"));
    Send(light, QEvent::MouseButtonPress, QPoint(1, 1));
    Send(light, QEvent::MouseMove, QPoint(200, 1));
    Send(light, QEvent::MouseButtonRelease, QPoint(1, 1));
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(light->x(), left);
}

// Halfway through the 10 s song the light sits midway between the limits, within a pixel, and its
// tooltip shows the elapsed time.
TEST_F(PanelTest, ProgressFollowsTheSongAndStartsOverAtRewind) {
    MakeStage({Song("ciranda.kar")});
    QLabel* light = Stage->Semaforo();
    EXPECT_EQ(light->x(), Panel->TrackerLeftLimit());
    PlayTo(5000);
    Panel->TrackerTimerTimer();
    EXPECT_NEAR(light->x(), (Panel->TrackerLeftLimit() + Panel->TrackerRightLimit()) / 2.0, 1);
    EXPECT_EQ(light->toolTip(), "00:05");
    Click(Button("RewBtn"));
    EXPECT_EQ(light->x(), Panel->TrackerLeftLimit());
}

// Only the channels the song uses, 0 and 1, show sliders, all of them at the top; the melody
// marker sits over channel 0 and the drum marker is hidden. Dragging channel 1 down sets its
// volume limit to 0 and sends 0x0007B1. That is a control change on channel index 1 for controller
// 7, channel volume, with value 0.
TEST_F(PanelTest, ChannelSlidersShowTheSongsChannelsAndTheirVolumes) {
    MakeStage({Song("ciranda.kar")});
    // The fixture plays on channels 1 (melody) and 2 (chord).
    EXPECT_EQ(Panel->MelodyChannel(), 0);
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(ChannelSlider(channel)->isVisibleTo(Panel), channel < 2) << channel;
        EXPECT_EQ(ChannelSlider(channel)->y(), panel::SliderTopLimit) << channel;
    }
    TPanelImage* melody = Panel->findChild<TPanelImage*>("MelodyMarker");
    EXPECT_TRUE(melody->isVisibleTo(Panel));
    EXPECT_EQ(melody->x(), panel::MarkerLeft);
    EXPECT_FALSE(Panel->findChild<TPanelImage*>("DrumMarker")->isVisibleTo(Panel));

    // Dragging channel 2's knob to the bottom silences it and holds it there.
    Device->Clear();
    TPanelImage* chord = ChannelSlider(1);
    Send(chord, QEvent::MouseButtonPress, QPoint(2, 2));
    Send(chord, QEvent::MouseMove, QPoint(2, 100));
    Send(chord, QEvent::MouseButtonRelease, QPoint(2, 100));
    EXPECT_EQ(chord->y(), panel::SliderBottomLimit);
    EXPECT_EQ(TMidiOutputPort::VolumeLimit(1), 0);
    EXPECT_EQ(Device->ShortMessages().back(), 0x0007B1u);

    // Ctrl (for Alt) moves every accompaniment channel but the melody's and the drums'.
    Send(chord, QEvent::MouseButtonPress, QPoint(2, 2), Qt::ControlModifier);
    Send(chord, QEvent::MouseMove, QPoint(2, -100), Qt::ControlModifier);
    Send(chord, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::ControlModifier);
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ(TMidiOutputPort::VolumeLimit(channel), 127) << channel;
    // The Ctrl drag before this call lifted all sixteen limits to 127. This call, with its flag
    // set, lowers every channel except 0 and 9 to the bottom, moving their knobs with them.
    Panel->ChannelSliderMoved(4, panel::SliderBottomLimit, true);
    for (int channel = 0; channel < 16; ++channel) {
        const bool held = channel == 0 || channel == 9;
        EXPECT_EQ(TMidiOutputPort::VolumeLimit(channel), held ? 127 : 0) << channel;
        EXPECT_EQ(ChannelSlider(channel)->y(),
                  held ? panel::SliderTopLimit : panel::SliderBottomLimit)
            << channel;
    }

    // At the next start each knob shows its channel's real volume.
    Stage->Song().Pause();
    Panel->OnMusicStart();
    // Channel 1 keeps the 0 set by the group move and channel 0 keeps its 127, so the knobs show
    // limits rather than positions left from the drag.
    EXPECT_EQ(ChannelSlider(1)->y(), panel::SliderBottomLimit);
    EXPECT_EQ(ChannelSlider(0)->y(), panel::SliderTopLimit);
    // At the stop all sixteen come back.
    Click(Button("StopBtn"));
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_TRUE(ChannelSlider(channel)->isVisibleTo(Panel));
    EXPECT_FALSE(melody->isVisibleTo(Panel));
}

}  // namespace
