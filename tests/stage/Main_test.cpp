
/*
 * Drives the stage window through its fixture. Songs are written to a temporary folder and brought
 * in through the command line, hand-off text, drag and drop or direct queue calls. A manual clock
 * and timer then move playback to chosen times, so the cue light, the highlighted pixels, the
 * queue and its pictures can be checked at each point. The fixture's helpers build three-syllable
 * songs and a stage whose score step returns at once. Menu tests open a queue picture's menu with
 * a mouse press, then choose an item from a zero-delay timer after the menu starts to show.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <thread>

#include "app/FrstUnit.h"
#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "karaoke/ST3.h"
#include "panel/CtrlPnl.h"
#include "tests/support/PixelCount.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;

// Syllables at 1000, 1300 and 1600 ms on notes 60, 62 and 64, each 200 ms long, so the first one
// is due one second after the song starts.
const std::vector<TSyllableAt> ShortSong = {
    {1000, "/Ci", 60, 200}, {1300, "ran", 62, 200}, {1600, "da", 64, 200}};

class StageTest : public TStageFixture {
  protected:
    QString Song(const QString& name, const std::vector<TSyllableAt>& syllables = ShortSong) {
        return TStageFixture::Song(name, syllables, 3000);
    }

    void MakeStage(const QStringList& songs) {
        TStageServices services = Services();
        // The score step is replaced by a lambda that returns 0 with nothing else done, so
        // reaching a song's end leads straight on to the next reserved song.
        services.RunScore = [](std::vector<TSillable>&, const TScoreOptions&, QWidget*,
                               const auto&) { return 0; };
        TStageFixture::MakeStage(songs, std::move(services));
    }

    // Only the reserved entries, in queue order; the song now playing is not part of this list.
    QStringList QueueNames() const {
        QStringList names;
        for (const TMusicInfo& entry : Stage->Show().Queue())
            names.append(QString::fromStdString(entry.FileName));
        return names;
    }
};

TEST_F(StageTest, CommandLineSongsPlayInTurnWithTheHighlightOnTheStage) {
    const QString first = Song("ciranda.kar");
    const QString second = Song("Marcha_Soldado.kar");
    File("notes.txt", "not a song");
    // The text file and the missing path are skipped; the empty message list at the end shows that
    // neither was reported.
    MakeStage({first, Folder.filePath("notes.txt"), Folder.filePath("missing.kar"), second});
    EXPECT_EQ(Playing(), "ciranda.kar");
    EXPECT_EQ(QueueNames(), QStringList({"Marcha_Soldado.kar"}));
    ASSERT_TRUE(Stage->QueueImages()[0]);
    // The tooltip is the file name with the underscore turned into a space and the extension
    // dropped.
    EXPECT_EQ(Stage->QueueImages()[0]->toolTip(), "Marcha Soldado");
    EXPECT_TRUE(Stage->LyricTimerEnabled());

    const TLyricColors colors;
    EXPECT_EQ(Stage->CueLight(), TCueLight::Wait);  // set as the song starts
    PlayTo(0);                                      // the first syllable is 1 s away
    // At 0 the first syllable is 1000 ms ahead, inside the 1500 ms that PerformanceLoop's range
    // tests show lighting Attention.
    EXPECT_EQ(Stage->CueLight(), TCueLight::Attention);
    QImage screen = Stage->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(CountColor(screen, colors.NormalFill), 500);  // the first lines, not yet sung
    EXPECT_EQ(CountColor(screen, colors.HighlightFill), 0);
    PlayTo(1000);
    EXPECT_EQ(Stage->CueLight(), TCueLight::Sing);
    screen = Stage->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(CountColor(screen, colors.HighlightFill), 100);

    PlayTo(3100);  // the end: the score, then the next reserved song
    ASSERT_TRUE(Stage->Show().ScorePending());
    // Calling the score timer's handler directly runs the step that ends the score and starts the
    // next reserved song, which also empties the first queue picture.
    Stage->TimerScoreTimer();
    EXPECT_EQ(Playing(), "Marcha_Soldado.kar");
    EXPECT_TRUE(Stage->Show().Queue().empty());
    EXPECT_FALSE(Stage->QueueImages()[0]);
    EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(StageTest, PauseDuringAttentionKeepsTheLightAndGoesOnFromTheSameSyllable) {
    MakeStage({Song("ciranda.kar")});
    PlayTo(0);
    // At 550 the first syllable is 450 ms away, so the light is still Attention.
    PlayTo(550);
    ASSERT_EQ(Stage->CueLight(), TCueLight::Attention);
    Stage->Song().Pause();
    EXPECT_FALSE(Stage->LyricTimerEnabled());
    Clock.Set(5000);
    Timer->Fire();
    EXPECT_EQ(Stage->CueLight(), TCueLight::Attention);
    Stage->Song().Play();  // resuming raises no start: the panel's keys enable the timer
    Stage->SetLyricTimerEnabled(true);
    // The player stood still from 550 while paused; resumed at clock 5000, it reaches 950 at 5400,
    // before the syllable due at 1000, and 1010 at 5460.
    PlayTo(5000 + 400);
    EXPECT_EQ(Stage->Song().Lyric()->Index, 0);
    PlayTo(5000 + 460);
    EXPECT_EQ(Stage->CueLight(), TCueLight::Sing);
    EXPECT_EQ(Stage->Song().Lyric()->Index, 1);
}

TEST_F(StageTest, StopRaisedOnTheTimerThreadIsHandledOnTheGuiThread) {
    MakeStage({Song("ciranda.kar")});
    ASSERT_TRUE(Stage->LyricTimerEnabled());
    // The stop is raised on another thread; the timer stays enabled until the posted events are
    // run, so the stop is handled on the GUI thread.
    std::thread([this] { Stage->Song().OnStop(); }).join();  // as the song's end raises it
    EXPECT_TRUE(Stage->LyricTimerEnabled());
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(Stage->LyricTimerEnabled());
}

TEST_F(StageTest, HandOffReservesSongsAndStartsOnlyAnEmptyIdleQueue) {
    const QString a = Song("a.kar"), b = Song("b.kar"), waiting = Song("waiting.kar");
    struct TCase {
        const char* What;
        QString Text;
        QStringList QueueBefore;
        QString ExpectPlaying;
        QStringList ExpectQueue;
    };
    // Two cases check star-separated text; the upper-case .TXT path is left out in both. With an
    // empty, idle queue the first song starts and the rest is reserved. With a song already
    // waiting, nothing starts and the new ones go after it.
    const TCase cases[] = {
        {"empty queue, nothing playing",
         a + "*" + Folder.filePath("x.TXT") + "*" + b + "*tail",
         {},
         "a.kar",
         {"b.kar"}},
        {"one song waiting",
         a + "*" + Folder.filePath("x.TXT") + "*" + b + "*",
         {waiting},
         "",
         {"waiting.kar", "a.kar", "b.kar"}},
        {"no paths", "", {}, "", {}},
        {"upper-case extension, no star at the end", Folder.filePath("c.ST3"), {}, "", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        MakeStage({});
        Stage->DropFiles(c.QueueBefore);
        Stage->ReceiveHandOff(HandOffPaths(c.Text));
        // A state of 0 is read as nothing playing, as in the drop test.
        EXPECT_EQ(Stage->Song().State() == 0 ? QString() : Playing(), c.ExpectPlaying);
        EXPECT_EQ(QueueNames(), c.ExpectQueue);
        // Each case builds a new stage, so no queue carries over to the next.
        Stage.reset();
    }
}

TEST_F(StageTest, DamagedSongsAreReportedByNameAndTheQueueGoesOn) {
    struct TCase {
        QString Name;
        std::string Bytes;
        QString Expected;  // a part of the message
    };
    const TCase cases[] = {
        {"broken.mid", std::string("MThd\0\0\0\6", 8), "broken.mid"},
        {"broken.kar", "not a MIDI file at all", "broken.kar"},
        {"broken.st3", "not a STAR file", QString::fromUtf8(InvalidSongText).left(20)},
    };
    const QString good = Song("good.kar");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        Messages.clear();
        MakeStage({File(c.Name, c.Bytes), good});
        // Exactly one message per damaged file; the good song after it still plays and leaves the
        // queue empty.
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages[0].contains(c.Expected)) << Messages[0].toStdString();
        EXPECT_EQ(Playing(), "good.kar");
        EXPECT_TRUE(Stage->Show().Queue().empty());
        Stage.reset();
    }
}

TEST_F(StageTest, DroppedFilesAreReservedWithoutStarting) {
    MakeStage({});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Folder.filePath("song.MID")),
                  QUrl::fromLocalFile(Folder.filePath("voice.WAV"))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Stage.get(), &enter);
    // The drag must be accepted before the drop is sent, or the drop would not reach the stage's
    // handler.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Stage.get(), &drop);
    // The WAV file is left out of the queue, and the upper-case .MID is kept; a drop only
    // reserves, so the song state stays 0.
    EXPECT_EQ(QueueNames(), QStringList({"song.MID"}));
    EXPECT_EQ(Stage->Song().State(), 0);
    ASSERT_FALSE(Stage->QueueImages().empty());
    EXPECT_TRUE(Stage->QueueImages()[0]);
}

// Ten reserved songs with album numbers.
std::vector<TMusicInfo> NumberedSongs(int count) {
    std::vector<TMusicInfo> songs;
    for (int i = 1; i <= count; ++i)
        songs.push_back({"/album/", "song" + std::to_string(i) + ".kar", PadNumber6(i).substr(2)});
    return songs;
}

QStringList Texts(const TVocalioMain& stage) {
    QStringList texts;
    // An empty picture slot reads as "-".
    for (const auto& picture : stage.QueueImages()) texts.append(picture ? picture->Text : "-");
    return texts;
}

TEST_F(StageTest, QueuePicturesShowNumbersAndTheOverflow) {
    MakeStage({});
    Stage->Show().CancelAll();
    for (const TMusicInfo& entry : NumberedSongs(10)) Stage->Show().ReserveEntry(entry);
    Stage->RefreshQueueDisplay();
    // Eight numbered pictures, then the overflow picture in the ninth slot, which opens no menu.
    EXPECT_EQ(Texts(*Stage), QStringList({"0001", "0002", "0003", "0004", "0005", "0006", "0007",
                                          "0008", "+1...", "-"}));
    EXPECT_FALSE(Stage->QueueImages()[8]->HasMenu);
    Stage->CancelarReservaClick(0);
    // Cancelling index 0 removes 0001; moving index 1, now 0003, to the end gives 0002, 0004 to
    // 0010, then 0003, with nine songs fitting the pictures.
    Stage->UltimaDaFilaClick(1);
    EXPECT_EQ(Texts(*Stage), QStringList({"0002", "0004", "0005", "0006", "0007", "0008", "0009",
                                          "0010", "0003", "-"}));
    EXPECT_TRUE(Stage->QueueImages()[8]->HasMenu);
    // Index 8 holds 0003, which moves to the front.
    Stage->PrimeiraDaFilaClick(8);
    EXPECT_EQ(Texts(*Stage), QStringList({"0003", "0002", "0004", "0005", "0006", "0007", "0008",
                                          "0009", "0010", "-"}));
    Stage->CancelarTodasClick();
    EXPECT_EQ(Texts(*Stage), QStringList(10, "-"));
}

// Opens the menu of picture `index`, runs `meanwhile` while it is open, then chooses `item`;
// `enabled` receives whether each item could be chosen.
void ChooseFromMenu(TVocalioMain& stage, int index, int item, std::function<void()> meanwhile,
                    std::vector<bool>* enabled = nullptr) {
    QMenu* menu = stage.QueueMenu();
    // The connection is held in a shared pointer so the lambda can disconnect itself, and only the
    // first showing of the menu runs the choice.
    auto shown = std::make_shared<QMetaObject::Connection>();
    *shown = QObject::connect(menu, &QMenu::aboutToShow, [=, &stage] {
        QObject::disconnect(*shown);
        // The choice is deferred with a zero-delay timer so it runs after the menu has finished
        // its show signal.
        QTimer::singleShot(0, [=, &stage] {
            if (enabled)
                for (QAction* action : stage.QueueMenuActions())
                    enabled->push_back(action->isEnabled());
            meanwhile();
            menu->setActiveAction(stage.QueueMenuActions()[item]);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Return on the active action triggers it as if clicked.
            QApplication::sendEvent(menu, &enter);
        });
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stage.QueueImages()[index].data(), &press);
    // Runs the posted events so the deferred choice happens before this helper returns.
    QCoreApplication::sendPostedEvents();
}

TEST_F(StageTest, QueueMenuActsOnTheSongItWasOpenedFor) {
    MakeStage({});
    Stage->Show().CancelAll();
    for (const TMusicInfo& entry : NumberedSongs(3)) Stage->Show().ReserveEntry(entry);
    Stage->RefreshQueueDisplay();
    std::vector<bool> enabled;
    ChooseFromMenu(
        *Stage, 0, 3, [] {}, &enabled);  // "Cancelar reserva" on the first
    // On the first of three songs only item 1 is disabled; after it is cancelled, index 1 is the
    // last of two and only item 2 is disabled.
    EXPECT_EQ(enabled, std::vector<bool>({true, false, true, true, true}));
    EXPECT_EQ(Texts(*Stage).mid(0, 3), QStringList({"0002", "0003", "-"}));

    enabled.clear();
    ChooseFromMenu(
        *Stage, 1, 3, [] {}, &enabled);
    EXPECT_EQ(enabled, std::vector<bool>({true, true, false, true, true}));  // the last one

    // While the menu is open the first song leaves the queue: the menu's index now points at
    // another song, which must stay.
    Stage->Show().CancelAll();
    for (const TMusicInfo& entry : NumberedSongs(3)) Stage->Show().ReserveEntry(entry);
    Stage->RefreshQueueDisplay();
    ChooseFromMenu(*Stage, 1, 3, [this] { Stage->CancelarReservaClick(0); });
    // Only 0001 leaves. Neither 0002, for which the menu was opened, nor 0003, now at index 1, is
    // cancelled.
    EXPECT_EQ(Texts(*Stage).mid(0, 3), QStringList({"0002", "0003", "-"}));
}

// Each item of the queue menu shows a picture of its own (night blue behind its sign) at its left.
TEST_F(StageTest, QueueMenuItemsShowTheirPictures) {
    MakeStage({});
    Stage->Show().CancelAll();
    for (const TMusicInfo& entry : NumberedSongs(3)) Stage->Show().ReserveEntry(entry);
    Stage->RefreshQueueDisplay();
    std::vector<int> pictured;
    std::vector<QImage> pictures;
    // The middle song's menu, where every item can be chosen.
    ChooseFromMenu(*Stage, 1, 3, [&] {
        QMenu* menu = Stage->QueueMenu();
        const QImage shot = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QAction* action : Stage->QueueMenuActions()) {
            const QRect item = menu->actionGeometry(action);
            int blue = 0;
            for (int y = item.top(); y <= item.bottom(); ++y)
                for (int x = item.left(); x < item.left() + 24; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // A dark blue pixel: blue above 60, with red below 60 and green below 80.
                    if (c.blue() > 60 && c.red() < 60 && c.green() < 80) ++blue;
                }
            pictured.push_back(blue);
            pictures.push_back(action->icon().pixmap(16, 16).toImage());
        }
    });
    ASSERT_EQ(pictured.size(), 5u);
    for (size_t i = 0; i < pictured.size(); ++i) {
        EXPECT_GT(pictured[i], 30) << "item " << i << " shows no picture";
        // Each icon, drawn at 16 by 16, must differ from every icon before it.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
    }
    // Item 3 on the middle song cancels 0002.
    EXPECT_EQ(Texts(*Stage).mid(0, 3), QStringList({"0001", "0003", "-"}));  // the one cancelled
}

// The microphone's set-up message once ticked "Não exibir mais este erro" stays away at the next
// start.
TEST_F(StageTest, TheMicrophoneMessageTickedAwayStaysAwayAtTheNextStart) {
    TReg().WriteBool("AutoAdjustMixer", true);
    QStringList shown;
    const auto start = [&] {
        TStageServices services = Services();
        auto mixer = std::make_unique<TFakeRecordingMixer>();
        // The fake mixer's result, 6, appears in the message text checked below.
        mixer->DefaultResult = 6;
        services.Microphone.Mixer = std::move(mixer);
        services.Microphone.ShowMixerDialog = [&shown](const QString& text, bool) {
            shown.append(text);
            // Returning true here is read by the stage as the box being ticked, and that choice is
            // kept in the settings across starts.
            return true;  // ticked
        };
        TStageFixture::MakeStage({}, std::move(services));
    };
    start();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("FALHA 6 NA OPERAÇÃO SelMic.1"));
    // The first stage is destroyed before the second start, so the second check sees only what the
    // settings kept.
    Stage.reset();
    start();
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(StageTest, PlayNowStopsTheSongAndKeepsTheOthersInOrder) {
    MakeStage({Song("now.kar"), Song("one.kar"), Song("two.kar"), Song("three.kar")});
    ASSERT_EQ(Playing(), "now.kar");
    // Index 2 of the queue is three.kar. It starts at once, now.kar is not put back in the queue,
    // and one.kar and two.kar keep their order.
    Stage->TocarImediatamenteClick(2);
    EXPECT_EQ(Playing(), "three.kar");
    EXPECT_EQ(QueueNames(), QStringList({"one.kar", "two.kar"}));
}

}  // namespace
