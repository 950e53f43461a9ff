/*
 * Drives TFrmScore through a fixture that hands it a recording MIDI device and manual timers, so
 * the test decides when each count-up step and the closing timeout happen. Showing the window
 * starts the first timer made (the step), each fired step restarts it until the score lands, and
 * the second timer made then closes the window. The free functions PegaMidi, RemarksFor and
 * CountUpSteps are checked on their own, RunScoreWindows is driven modally by a polling timer, and
 * the jingles are parsed back from TFrmScore::JingleBytes to check their lengths and notes.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "midi/cmpMidiIterator.h"
#include "platform/MidiDeviceRecording.h"
#include "scoring/Detalhes.h"
#include "scoring/ImageButton.h"
#include "scoring/Score.h"
#include "tests/score/QtTestApp.h"
#include "tests/score/ScoreSupport.h"

// The score window: bands, the count-up stepped by hand, closing in its three ways, failing
// jingles, and the jingles themselves.

namespace {

// The label must exist under that object name, since the pointer findChild returns is dereferenced
// at once.
QString Text(const TFrmScore& window, const char* label) {
    return window.findChild<QLabel*>(QString::fromLatin1(label))->text();
}

// A window on a recording device, with timers the test fires.
struct TScoreFixture {
    // Members are built in declaration order, so the device scope and the timers exist before the
    // window is made here, and are destroyed after it; MidiDevice 0 is the recording device that
    // Devices puts in place, and the factory keeps a pointer into Timers.
    explicit TScoreFixture(int score, bool tvMode = false) : Syllables(SyllablesScoring(score)) {
        TScoreOptions options;
        options.MidiDevice = 0;
        options.TVMode = tvMode;
        options.Timers = Timers.Factory();
        Window = std::make_unique<TFrmScore>(Syllables, options);
    }

    // Fires the count-up to its end; returns each wait and the number it showed.
    std::vector<TCountUpStep> CountUp() {
        std::vector<TCountUpStep> shown;
        // Fire clears Running before calling the handler, so the step timer is active afterwards
        // only if the handler started the next wait; Step() needs the window to have made its
        // first timer already.
        while (Timers.Step().Active()) {
            // The wait is read before firing because the handler's Start overwrites Interval with
            // the next step's wait.
            const int wait = Timers.Step().Interval;
            Timers.Step().Fire();
            shown.push_back({wait, Text(*Window, "LabelScoreFG").toInt()});
        }
        return shown;
    }

    std::shared_ptr<RecordingMidiDevice> Device = RecordingMidiDevice::Create();
    ScopedMidiDevices Devices{{Device}};
    std::vector<TSillable> Syllables;
    TManualScoreTimers Timers;
    std::unique_ptr<TFrmScore> Window;
};

}  // namespace

// The cases sit on band edges: 30 is still Nota20 and 31 is Nota30, 60 is still Nota50 and 61 is
// Nota60; 0 alone has a single remark, and 10 and 11 share a jingle but not their remarks.
TEST(ScoreBands, JingleAndRemarksByScore) {
    struct TCase {
        int Score;
        const char* Jingle;
        int Remarks;
        const char* FirstRemark;
    };
    const TCase cases[] = {
        {0, "Nota20", 1, "Impossível pontuar (verifique o microfone)"},
        {1, "Nota20", 8, "Ih, esqueceu de cantar?"},
        {10, "Nota20", 8, "Ih, esqueceu de cantar?"},
        {11, "Nota20", 9, "Lamentável!"},
        {30, "Nota20", 6, "Você ainda tem muito o que melhorar!"},
        {31, "Nota30", 6, "Ih... Perdeu média!"},
        {41, "Nota40", 5, "Você pode fazer melhor, acredite!"},
        {60, "Nota50", 5, "Pelo menos pegou média..."},
        {61, "Nota60", 5, "Está bom, mas procure melhorar da próxima vez..."},
        {73, "Nota70", 3, "Humm... nada mal hein?"},
        {81, "Nota80", 5, "Parabéns!"},
        {89, "Nota80", 5, "Parabéns!"},
        {90, "Nota90", 10, "Ah... assim não vale, você já é profissional!"},
        {99, "Nota90", 10, "Ah... assim não vale, você já é profissional!"},
        {100, "Nota100", 5, "Nota máxima!!! Receba os nossos cumprimentos."},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PegaMidi(c.Score), QString::fromLatin1(c.Jingle)) << c.Score;
        const QStringList remarks = RemarksFor(c.Score);
        ASSERT_EQ(remarks.size(), c.Remarks) << c.Score;
        EXPECT_EQ(remarks.front(), QString::fromUtf8(c.FirstRemark)) << c.Score;
    }
}

TEST(ScoreBands, CountUpWaitsAndNumbers) {
    int next = 10;
    // A counter stands in for the random source, so each random step's value can be predicted: 10,
    // 11, 12 and so on across every call below.
    const auto random = [&next] { return next++; };
    EXPECT_TRUE(CountUpSteps(0, random).empty());

    // A score of 5 gets 7 random steps whose waits grow by 15 ms, 135, 150, … 225, and takes the
    // counter's values 10 to 16.
    const std::vector<TCountUpStep> five = CountUpSteps(5, random);
    ASSERT_EQ(five.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(five[i].WaitMs, 135 + 15 * i);
        EXPECT_EQ(five[i].Value, 10 + i);  // the random numbers, in turn
    }

    // A score of 73 adds 7 landing steps after the 7 random ones; their values climb by 10 to end
    // on the score (13, 23, … 73) and their waits widen by 30, 45, 60, 75, 90 and 105 ms.
    const std::vector<TCountUpStep> full = CountUpSteps(73, random);
    ASSERT_EQ(full.size(), 14u);
    const int waits[] = {240, 270, 315, 375, 450, 540, 645};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(full[7 + i].WaitMs, waits[i]);
        EXPECT_EQ(full[7 + i].Value, 13 + 10 * i);
    }

    // The suspense outlasts the longest count-up, so the music never stops before the score.
    int longest = 0;
    // The 6810 ms of the score 100 count-up stays under the 7000 ms that LengthsAndNotes asks of
    // the Suspense jingle.
    for (const TCountUpStep& step : CountUpSteps(100, random)) longest += step.WaitMs;
    EXPECT_EQ(longest, 6810);
}

TEST(ScoreWindow, CountsUpToTheScoreThenLandsWithItsJingleAndRemark) {
    TScoreFixture f(73);
    EXPECT_EQ(f.Window->Score(), 73);
    // SyllablesScoring(73) gives syllable 0 a hit index of 7 + 1 = 8, and 8 × 4 points per unit
    // makes 32.
    EXPECT_EQ(f.Syllables[0].Points, 32);  // the score's computation wrote the syllables
    EXPECT_EQ(f.Window->Jingle(), QStringLiteral("Suspense"));
    EXPECT_TRUE(f.Window->JinglePlayer().Play());
    EXPECT_EQ(f.Device->OpenConnections(), 1);
    EXPECT_FALSE(f.Timers.Step().Active());  // nothing counts before the window shows

    f.Window->show();
    const std::vector<TCountUpStep> shown = f.CountUp();
    ASSERT_EQ(shown.size(), 14u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(shown[i].WaitMs, 135 + 15 * i);
        // The window uses its real random source, so only the range of the random steps is
        // checked.
        EXPECT_GE(shown[i].Value, 10);
        EXPECT_LE(shown[i].Value, 99);
    }
    // The last number of the count-up is the score, shown again as it lands.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(shown[7 + i].Value, 13 + 10 * i);

    EXPECT_EQ(Text(*f.Window, "LabelScoreFG"), QStringLiteral("73"));
    EXPECT_EQ(Text(*f.Window, "LabelScoreBG"), QStringLiteral("73"));
    EXPECT_EQ(f.Window->Jingle(), QStringLiteral("Nota70"));
    EXPECT_TRUE(f.Window->JinglePlayer().Play());
    EXPECT_TRUE(RemarksFor(73).contains(Text(*f.Window, "LabelMsg")));
    EXPECT_TRUE(f.Window->findChild<QLabel*>(QStringLiteral("LabelMsg"))->isVisible());
    EXPECT_TRUE(f.Window->findChild<TImageButton*>(QStringLiteral("DetBtn"))->isVisible());

    // Six seconds later the window closes by itself and the jingle goes quiet.
    ASSERT_TRUE(f.Timers.Close().Active());
    // The closing timer waits 6000 ms once the score has landed.
    EXPECT_EQ(f.Timers.Close().Interval, 6000);
    f.Timers.Close().Fire();
    EXPECT_FALSE(f.Window->isVisible());
    EXPECT_EQ(f.Window->result(), TFrmScore::ClosedResult);
    EXPECT_FALSE(f.Window->JinglePlayer().Play());
    EXPECT_EQ(f.Device->OpenConnections(), 0);
}

TEST(ScoreWindow, ZeroShowsAQuestionMarkAtOnce) {
    TScoreFixture f(0);
    f.Window->show();
    EXPECT_FALSE(f.Timers.Step().Active());  // no count-up
    EXPECT_EQ(Text(*f.Window, "LabelScoreFG"), QStringLiteral("?"));
    EXPECT_EQ(f.Window->Jingle(), QStringLiteral("Nota20"));
    EXPECT_EQ(Text(*f.Window, "LabelMsg"),
              QStringLiteral("Impossível pontuar (verifique o microfone)"));
}

TEST(ScoreWindow, NoScoringComputesNothing) {
    auto device = RecordingMidiDevice::Create();
    ScopedMidiDevices devices({device});
    std::vector<TSillable> syllables = SyllablesScoring(100);
    TScoreOptions options;
    options.DifficultyFactor = 0;
    TFrmScore window(syllables, options);
    EXPECT_EQ(window.Score(), 0);
    EXPECT_EQ(syllables[0].Points, 0);
}

TEST(ScoreWindow, EscMidCountStopsTheCountAndTheJingleForGood) {
    TScoreFixture f(85);
    f.Window->show();
    // Three steps in, the count is still among its random numbers.
    for (int i = 0; i < 3; ++i) f.Timers.Step().Fire();
    const QString shown = Text(*f.Window, "LabelScoreFG");
    const int opens = f.Device->Count(RecordingMidiDevice::Kind::Open);

    QTest::keyClick(f.Window.get(), Qt::Key_Escape);
    EXPECT_EQ(f.Window->result(), TFrmScore::EscResult);
    EXPECT_FALSE(f.Window->isVisible());
    EXPECT_FALSE(f.Timers.Step().Active());
    EXPECT_EQ(f.Window->JinglePlayer().State(), TPlayerState::Stopped);
    EXPECT_EQ(f.Device->OpenConnections(), 0);

    // A step that was already due when Esc came changes nothing and starts no jingle.
    f.Timers.Step().Fire();
    EXPECT_EQ(Text(*f.Window, "LabelScoreFG"), shown);
    EXPECT_EQ(f.Window->Jingle(), QStringLiteral("Suspense"));
    EXPECT_EQ(f.Device->Count(RecordingMidiDevice::Kind::Open), opens);
    EXPECT_FALSE(f.Timers.Close().Active());
}

TEST(ScoreWindow, DetailsButtonClosesWithItsResultOnce) {
    TScoreFixture f(90);
    f.Window->show();
    f.CountUp();
    auto* button = f.Window->findChild<TImageButton*>(QStringLiteral("DetBtn"));
    // The press lands inside the button, and the window's result is set only on the release.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_TRUE(button->Down());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(f.Window->result(), TFrmScore::DetailsResult);
    EXPECT_FALSE(f.Timers.Close().Active());
}

TEST(ScoreWindow, DetailsResultOpensTheDetailsWindow) {
    auto device = RecordingMidiDevice::Create();
    ScopedMidiDevices devices({device});
    std::vector<TSillable> syllables = SyllablesScoring(0);  // lands at once, button shown
    TScoreOptions options;
    options.MidiDevice = 0;
    bool beforeDetails = false;
    int rows = -1;
    // The windows run modally: the user's clicks and keys come from a timer.
    QTimer poll;
    // Every 5 ms the timer acts on whichever modal window is up: on the score window it clicks the
    // details button once that button shows, and on the details window it records the row count
    // and presses Esc.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* score = qobject_cast<TFrmScore*>(modal)) {
            auto* button = score->findChild<TImageButton*>(QStringLiteral("DetBtn"));
            if (button->isVisible()) QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 10));
        } else if (auto* details = qobject_cast<TFrmDetalhes*>(modal)) {
            rows = details->Table()->rowCount();
            QTest::keyClick(details, Qt::Key_Escape);
        }
    });
    poll.start(5);
    // The last argument is called before the details window opens; 10 rows match the ten syllables
    // SyllablesScoring makes.
    EXPECT_EQ(RunScoreWindows(syllables, options, nullptr, [&] { beforeDetails = true; }), 0);
    EXPECT_TRUE(beforeDetails);
    EXPECT_EQ(rows, 10);
}

TEST(ScoreWindow, TvModeIsTwiceAsLargeWithoutTheButton) {
    TScoreFixture f(100, true);
    EXPECT_EQ(f.Window->size(), QSize(496, 342));
    f.Window->show();
    f.CountUp();
    EXPECT_EQ(Text(*f.Window, "LabelScoreFG"), QStringLiteral("100"));
    EXPECT_EQ(f.Window->Jingle(), QStringLiteral("Nota100"));
    EXPECT_FALSE(f.Window->findChild<TImageButton*>(QStringLiteral("DetBtn"))->isVisible());
    EXPECT_EQ(f.Window->findChild<QLabel*>(QStringLiteral("LabelScoreFG"))->font().pixelSize(),
              184);
    // The shape follows the panel drawn at that size: the corners are cut, the middle is there.
    EXPECT_FALSE(f.Window->mask().contains(QPoint(0, 0)));
    // (248, 171) is the centre of the 496 × 342 window.
    EXPECT_TRUE(f.Window->mask().contains(QPoint(248, 171)));
}

TEST(ScoreWindow, AJingleThatCannotPlayLeavesTheScoreShown) {
    TScoreFixture busy(100);
    EXPECT_EQ(busy.Device->OpenConnections(), 1);
    // The device opened once for the suspense; from here on every open fails, so the landing
    // jingle cannot start.
    busy.Device->SetOpenResult(MIDIOUT_ALLOCATED);
    busy.Window->show();
    busy.CountUp();
    EXPECT_EQ(Text(*busy.Window, "LabelScoreFG"), QStringLiteral("100"));
    EXPECT_FALSE(busy.Window->JinglePlayer().Play());
    EXPECT_TRUE(busy.Timers.Close().Active());
    // An unknown name fails outright, and "nota100" is a valid name that fails only because the
    // device still refuses to open.
    EXPECT_FALSE(busy.Window->PlayJingle(QStringLiteral("NoSuchJingle")));
    EXPECT_TRUE(busy.Window->PlayJingle(QStringLiteral("nota100")) == false);  // still busy

    // A device that never opens from the start: no suspense, and still a score.
    auto refusing = RecordingMidiDevice::Create();
    refusing->SetOpenResult(MIDIOUT_ERROR);
    ScopedMidiDevices devices({refusing});
    std::vector<TSillable> syllables = SyllablesScoring(50);
    // Default options, with no manual timers and no device number set, still compute the score.
    TFrmScore window(syllables, TScoreOptions{});
    EXPECT_FALSE(window.JinglePlayer().Play());
    EXPECT_EQ(window.Score(), 50);
}

TEST(ScoreWindow, JinglePlaysToItsEndAndStopsByItself) {
    TScoreFixture f(0);
    // The jingle plays in real time here, so the test waits on the event loop instead of firing
    // timers.
    ASSERT_TRUE(f.Window->PlayJingle(QStringLiteral("NOTA80")));  // names ignore case
    QElapsedTimer clock;
    clock.start();
    // The state is polled every 50 ms, for at most 8 s.
    while (f.Window->JinglePlayer().State() != TPlayerState::Stopped && clock.elapsed() < 8000)
        QTest::qWait(50);
    EXPECT_EQ(f.Window->JinglePlayer().State(), TPlayerState::Stopped);
    // 2500 ms matches the shortest length LengthsAndNotes allows a jingle.
    EXPECT_GT(clock.elapsed(), 2500);
    // Every note it started has ended.
    int sounding = 0;
    for (uint32_t message : f.Device->ShortMessages()) {
        const uint8_t kind = MessageStatus(message) & 0xF0;
        // In MIDI a note-on with velocity 0 ends a note, so it is counted as an off.
        if (kind == 0x90 && MessageData2(message) > 0) ++sounding;
        if (kind == 0x80 || (kind == 0x90 && MessageData2(message) == 0)) --sounding;
    }
    EXPECT_LE(sounding, 0);
}

TEST(Jingles, LengthsAndNotes) {
    const QStringList names = {"Suspense", "Nota20", "Nota30", "Nota40", "Nota50",
                               "Nota60",   "Nota70", "Nota80", "Nota90", "Nota100"};
    for (const QString& name : names) {
        const QByteArray bytes = TFrmScore::JingleBytes(name);
        ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        TMidiData song;
        // The bytes are loaded as a MIDI file and measured through a position object, which gives
        // the duration in milliseconds.
        TMemoryStream stream(std::string_view(bytes.constData(), size_t(bytes.size())));
        song.LoadFromStream(stream, false);
        TMidiPosition position;
        position.SetMidiData(&song);
        const int32_t ms = position.Duration();
        if (name == QStringLiteral("Suspense"))
            EXPECT_GE(ms, 7000);
        else
            EXPECT_LE(ms, TFrmScore::ScoreShownMs) << name.toStdString();
        EXPECT_GE(ms, 2500) << name.toStdString();
        int notes = 0;
        for (int t = 0; t < song.TrackCount(); ++t)
            for (int32_t i = 0; i < song.Track(t)->EventCount(); ++i) {
                const TMidiEvent& e = *song.Track(t)->EventAt(i);
                // Only note-ons with a velocity above 0 count as notes.
                if ((e.Status & 0xF0) == 0x90 && e.Data2() > 0) ++notes;
            }
        EXPECT_GE(notes, 4) << name.toStdString();
    }
}
