#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <memory>

#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "scoring/Score.h"
#include "tests/support/StageFixture.h"
#include "tests/support/VoiceWriter.h"

// The end of a scored song on the stage: when the song scores at all, what the microphone keeps
// of the last syllable, and that nothing starts another song before the score window has shown.

namespace {

using stagetest::TSyllableAt;

const std::vector<TSyllableAt> ShortSong = {
    {1000, "/Ci", 60, 200}, {1300, "ran", 62, 200}, {1600, "da", 64, 200}};

// Thirty syllables 100 ms apart from 1 s on.
std::vector<TSyllableAt> ThirtySyllables() {
    std::vector<TSyllableAt> syllables;
    for (uint32_t i = 0; i < 30; ++i)
        syllables.push_back({1000 + 100 * i, i % 10 == 0 ? "/la" : "la", 60, 80});
    return syllables;
}

// One 128 ms block of a voice singing note, as the capture hands it over (16-bit little-endian).
std::vector<uint8_t> SungBlock(int32_t note) {
    const std::vector<int16_t> samples = SynthesizeVoice({{0, 128, note}}, 128);
    std::vector<uint8_t> bytes;
    for (const int16_t sample : samples) {
        bytes.push_back(uint8_t(uint16_t(sample) & 0xFF));
        bytes.push_back(uint8_t(uint16_t(sample) >> 8));
    }
    return bytes;
}

void RunEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TScoreRun {
    std::vector<TSillable> Syllables;
    TScoreOptions Options;
    int Score = 0;
};

class ScoreOnStageTest : public TStageFixture {
  protected:
    QString Song(const QString& name, const std::vector<TSyllableAt>& syllables = ShortSong,
                 uint32_t endMs = 3000) {
        return TStageFixture::Song(name, syllables, endMs);
    }

    // The score window is replaced by a real one that is not shown: it computes the score.
    void MakeStage(const QStringList& songs) {
        Clock.Set(0);  // each stage's first song starts at 0
        TStageServices services = Services();
        services.RunScore = [this](std::vector<TSillable>& syllables, const TScoreOptions& options,
                                   QWidget*) {
            TFrmScore window(syllables, options);
            Runs.push_back({syllables, options, window.Score()});
            return window.Score();
        };
        TStageFixture::MakeStage(songs, std::move(services));
        QApplication::processEvents();  // the microphone's open is confirmed
    }

    // Moves the song on until its syllable `count` - 1 has started.
    void SingSyllables(const std::vector<TSyllableAt>& syllables, int count) {
        PlayTo(0);
        for (int i = 0; i < count; ++i) PlayTo(syllables[i].Ms);
        ASSERT_EQ(Stage->Song().Lyric()->Index, count);
    }

    std::vector<TScoreRun> Runs;
};

TEST_F(ScoreOnStageTest, AStopPastTwoThirdsOfTheSyllablesScoresAndAnEarlierOneLeadsNowhere) {
    const std::vector<TSyllableAt> syllables = ThirtySyllables();
    const QString song = Song("thirty.kar", syllables, 6000);
    const QString next = Song("next.kar");
    struct TCase {
        int Sung;  // syllables started when the user stops
        bool Scored;
    };
    for (const TCase c : {TCase{20, false}, TCase{21, true}, TCase{30, true}}) {
        SCOPED_TRACE(c.Sung);
        Runs.clear();
        MakeStage({song, next});
        SingSyllables(syllables, c.Sung);
        Stage->Song().Stop();
        EXPECT_EQ(Stage->Song().State(), 0);
        EXPECT_EQ(Stage->Show().ScorePending(), c.Scored);
        EXPECT_EQ(Stage->Show().Queue().size(), 1u);  // the next song waits for the score
        if (c.Scored) {
            Stage->TimerScoreTimer();
            ASSERT_EQ(Runs.size(), 1u);
            EXPECT_EQ(Runs[0].Syllables.size(), syllables.size());
            EXPECT_EQ(Runs[0].Options.DifficultyFactor, 2.0);  // "Normal"
            EXPECT_EQ(Playing(), "next.kar");
            EXPECT_FALSE(Stage->Show().ScorePending());
        }
        Stage.reset();
    }
}

TEST_F(ScoreOnStageTest, TheLastSyllableIsMeasuredAtTheStopAndTheNextSongKeepsItsMicrophone) {
    MakeStage({Song("ciranda.kar"), Song("next.kar")});
    SingSyllables(ShortSong, 3);
    ASSERT_TRUE(Capture->Deliver(SungBlock(64)));  // the last syllable, sung in tune
    QApplication::processEvents();
    ASSERT_EQ(Stage->Microphone()->BufferCount(), 1);
    PlayTo(1655);  // all syllables started: the microphone listens while the last note lasts
    ASSERT_TRUE(Stage->MicrophoneTimerActive());

    PlayTo(3100);  // the song ends before that note's time has passed
    EXPECT_FALSE(Stage->MicrophoneTimerActive());
    EXPECT_EQ(Stage->CueLight(), TCueLight::Off);
    ASSERT_TRUE(Stage->Show().ScorePending());
    Stage->TimerScoreTimer();
    ASSERT_EQ(Runs.size(), 1u);
    const TSillable& last = Runs[0].Syllables.back();
    EXPECT_EQ(last.BufferCount, 1);
    EXPECT_GE(last.Level, DefaultMinVolumeLevel);

    ASSERT_EQ(Playing(), "next.kar");
    RunEventsFor(400);  // twice the last note's 200 ms
    EXPECT_TRUE(Stage->Microphone()->Active());
}

TEST_F(ScoreOnStageTest, NothingStartsAnotherSongBeforeTheScoreWindowAndNoScoringShowsZero) {
    MakeStage({Song("ciranda.kar")});
    const QString handedOff = Song("handed-off.kar");
    SingSyllables(ShortSong, 3);
    PlayTo(3100);
    ASSERT_TRUE(Stage->Show().ScorePending());

    Stage->ReceiveHandOff({handedOff});
    QKeyEvent next(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
    QApplication::sendEvent(Stage.get(), &next);
    Stage->Show().PlayNext();
    EXPECT_EQ(Stage->Song().State(), 0);
    EXPECT_EQ(Playing(), "ciranda.kar");
    ASSERT_EQ(Stage->Show().Queue().size(), 1u);

    TOptionsMenu& menu = Stage->ControlPanel()->OptionsMenu();
    menu.NivelDeDificuldadeMenuItemClick(menu.DifficultyMenu()->actions().at(5));
    Stage->TimerScoreTimer();
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Options.DifficultyFactor, 0.0);
    EXPECT_EQ(Runs[0].Score, 0);
    EXPECT_EQ(Playing(), "handed-off.kar");
    EXPECT_TRUE(Stage->isEnabled());
    EXPECT_TRUE(Stage->ControlPanel()->isEnabled());

    // Without scoring the song's end goes straight on with the queue.
    Stage->DropFiles({Song("third.kar")});
    PlayTo(3100 + 3100);
    EXPECT_FALSE(Stage->Show().ScorePending());
    EXPECT_EQ(Playing(), "third.kar");
    EXPECT_EQ(Runs.size(), 1u);
}

}  // namespace
