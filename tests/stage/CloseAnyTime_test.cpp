// The program can be closed at any moment: whatever the show is in the middle of (the drawer
// bringing the next song, an album being read, a song list being printed, F11 from the song list, a
// hand-off whose song cannot play and whose sender is gone, a settings folder that refuses writes),
// the show ends, nothing starts afterwards and no window is freed under the code that is still
// running. Run under AddressSanitizer in CI, where a window freed too early is a crash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTimer>
#include <fstream>
#include <functional>

#include "album/AlbumList.h"
#include "app/FrstUnit.h"
#include "common/Reg.h"
#include "panel/CtrlPnl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;

const std::vector<TSyllableAt> ShortSong = {
    {1000, "/Ci", 60, 200}, {1300, "ran", 62, 200}, {1600, "da", 64, 200}};

// Runs the event loop for a while, deferred deletions included.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until Done holds (at most Ms).
bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) RunEvents(10);
    return done();
}

class CloseAnyTimeTest : public TStageFixture {
  protected:
    QString Song(const QString& name) { return TStageFixture::Song(name, ShortSong, 3000); }

    // Yes to every question; a message box runs the event loop as a modal one would.
    TStageServices Services() {
        TStageServices services = TStageFixture::Services();
        services.AskYesNo = [](const QString&, const QString&) { return true; };
        services.ShowMessage = [this](const QString& text) {
            Messages.append(text);
            if (OnMessage) OnMessage();
            RunEvents(50);
        };
        services.RunScore = [](std::vector<TSillable>&, const TScoreOptions&, QWidget*) {
            return 0;
        };
        return services;
    }

    // The stage closed the way its power button closes it; then the events run out.
    void CloseAndSettle() {
        Stage->close();
        RunEvents(300);
        EXPECT_EQ(Stage->Song().State(), 0);
        EXPECT_FALSE(Stage->ControlPanel());
    }

    std::function<void()> OnMessage;
};

TEST_F(CloseAnyTimeTest, DuringTheDrawerBringingTheNextSong) {
    TStageServices services = Services();
    services.DrawerAnimation = true;
    MakeStage({Song("one.kar"), Song("two.kar")}, std::move(services));
    Stage->show();
    ASSERT_TRUE(RunUntil([this] { return Stage->Song().State() == 2; }));
    Stage->Show().PlayNext();  // the drawer opens: the next song waits for it
    ASSERT_TRUE(Stage->Show().Loading());
    CloseAndSettle();
    EXPECT_FALSE(Stage->Show().Loading());
    EXPECT_EQ(Playing(), "one.kar");  // the next one never started
}

// The album is read on a worker thread: the windows take nothing meanwhile, and closing the
// stage cancels the reading before the list and its album go.
TEST_F(CloseAnyTimeTest, DuringAnAlbumScan) {
    MakeStage({}, Services());
    Stage->show();
    const std::string song = stagetest::KaraokeFile(ShortSong, true, 3000);
    const QDir album(Folder.filePath("album"));
    for (int folder = 0; folder < 40; ++folder) {
        const QString name = QStringLiteral("pasta %1").arg(folder);
        album.mkpath(name);
        for (int i = 0; i < 100; ++i)
            fixtures::WriteFile(
                album.filePath(name + QStringLiteral("/música %1.kar").arg(i)).toStdString(), song);
    }
    Stage->Song().AlbumFolder = album.path().toStdString();
    TMusicListBox& list = Stage->ControlPanel()->MusicListBox();
    ASSERT_TRUE(list.BuildAlbum());
    ASSERT_TRUE(list.Building());
    EXPECT_FALSE(Stage->isEnabled());
    EXPECT_FALSE(Stage->ControlPanel()->isEnabled());
    CloseAndSettle();
}

TEST_F(CloseAnyTimeTest, F11AnsweredYesFromTheSongListOrTheNumberField) {
    for (const bool fromList : {true, false}) {
        SCOPED_TRACE(fromList ? "song list" : "number field");
        MakeStage({}, Services());
        Stage->show();
        TFrmControlPanel& panel = *Stage->ControlPanel();
        panel.ShowPanel2();
        QWidget* keys = fromList ? static_cast<QWidget*>(&panel.MusicListBox())
                                 : static_cast<QWidget*>(&panel.NumberEdit());
        QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
        QApplication::sendEvent(keys, &f11);
        RunEvents(100);
        EXPECT_FALSE(Stage->ControlPanel());
        EXPECT_TRUE(TReg().ReadBool("TVMode", false));
        TReg().WriteBool("TVMode", false);
        Stage.reset();
    }
}

// The handed-off song cannot be played: its message is up (an event loop of its own) when the
// second instance gives up and goes.
TEST_F(CloseAnyTimeTest, HandOffWhoseSongCannotPlayAndWhoseSenderVanishes) {
    QDir(Folder.path()).mkpath("runtime");
    QFile::setPermissions(Folder.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const TScopedEnv runtime("XDG_RUNTIME_DIR", Folder.filePath("runtime").toUtf8().constData());
    MakeStage({}, Services());
    Stage->show();
    RunEvents(50);  // shown: hand-offs are taken from now on
    const QString damaged = File("damaged.kar", "not a MIDI file");
    auto* sender = new QLocalSocket;
    OnMessage = [sender] {
        sender->abort();
        sender->deleteLater();
    };
    sender->connectToServer(Folder.filePath("runtime/vocalio/ready"));
    ASSERT_TRUE(sender->waitForConnected(2000));
    sender->write(HandOffText({damaged}).toUtf8() + '\0');
    sender->flush();
    ASSERT_TRUE(RunUntil([this] { return !Messages.isEmpty(); }));
    RunEvents(100);
    EXPECT_TRUE(Messages.first().contains("damaged.kar"));
    CloseAndSettle();
}

TEST_F(CloseAnyTimeTest, ASettingsFolderThatRefusesWrites) {
    // The settings folder lies under a file: nothing can be written there.
    std::ofstream(Folder.filePath("blocked").toStdString()) << "a file";
    TReg::SetSettingsFolder(Folder.filePath("blocked/config"));
    MakeStage({Song("one.kar")}, Services());
    ASSERT_FALSE(Messages.isEmpty());
    EXPECT_TRUE(Messages.first().startsWith("Não foi possível gravar as configurações"));
    EXPECT_EQ(Stage->Song().State(), 2);  // the show goes on
    Messages.clear();
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(Stage->ControlPanel(), &f11);
    ASSERT_EQ(Messages.size(), 1);  // the mode is not switched, and nothing closes
    EXPECT_TRUE(Stage->ControlPanel());
    CloseAndSettle();
}

// A reservation that cannot be played after the last song: the old lyric is not left running.
TEST_F(CloseAnyTimeTest, AFailedNextSongLeavesNoLyricTimerRunning) {
    MakeStage({Song("one.kar")}, Services());
    ASSERT_TRUE(Stage->LyricTimerEnabled());
    Stage->Show().ReserveFiles({File("broken.mid", "MThd")});
    Stage->Show().PlayNext();
    EXPECT_EQ(Stage->Song().State(), 0);
    EXPECT_TRUE(Stage->Show().Queue().empty());
    EXPECT_FALSE(Stage->LyricTimerEnabled());
    CloseAndSettle();
}

}  // namespace
