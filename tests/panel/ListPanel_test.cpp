// The control panel's list panel off screen, on the real stage: it unfolds on the album with the
// lyric preview of the selected song, pages with its buttons, and its album folder button builds
// another album without losing the one in use when the new folder is refused or empty.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "album/AlbumList.h"
#include "panel/CtrlPnl.h"
#include "panel/PanelImage.h"
#include "panel/PrintAlbum.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageFixture.h"

namespace {

using stagetest::TSyllableAt;

// Sends a press and then a release at (2, 2) inside the widget through sendEvent, which delivers
// at once without an event loop. The release lists no buttons held, because by then the left
// button is up.
void Click(QWidget* widget) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// Each syllable starts 200 ms after the one before it, on note 60 for 100 ms. The first starts at
// 1200 ms because ms is raised before the push. The song lasts 10000 ms, which the list shows as
// "00:10".
std::string Lyric(const std::vector<std::string>& texts) {
    std::vector<TSyllableAt> syllables;
    uint32_t ms = 1000;
    for (const std::string& text : texts) syllables.push_back({ms += 200, text, 60, 100});
    return stagetest::KaraokeFile(syllables, true, 10000);
}

// Lines that are empty or only spaces drop out, and short neighbours join with " | ". A lyric with
// no text left packs to no lines at all.
TEST(PreviewLines, BlankLeadersGoAndShortNeighboursJoin) {
    struct TCase {
        QStringList Lines, Packed;
    };
    // This line is long enough that "Um" stays on its own line instead of joining it.
    const QString sixty(60, 'x');
    const TCase cases[] = {
        {{"Um", "Dois", "Tres"}, {"Um | Dois", "Tres"}},
        {{"", "  ", "Um", "", "Dois"}, {"Um", "Dois"}},
        {{"Um", sixty}, {"Um", sixty}},
        {{"", "", ""}, {}},  // a lyric made only of line breaks
        {{}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lines.join("/").toStdString());
        EXPECT_EQ(panelmath::PackPreviewLines(c.Lines), c.Packed);
    }
}

// Builds the stage with a folder chooser that returns Chosen and a yes/no question that records
// its text and always answers No.
class ListPanelTest : public TStageFixture {
  protected:
    void MakeStage() {
        TStageServices services = Services();
        // Chosen is read when the dialog is called, so a test sets it before clicking; the empty
        // string stands for a cancelled choice.
        services.ChooseFolder = [this](const QString&, const QString&) { return Chosen; };
        services.AskYesNo = [this](const QString&, const QString& text) {
            Questions.append(text);
            // Always answering No is what keeps the album when the whole disk "/" is chosen.
            return false;
        };
        TStageFixture::MakeStage({}, std::move(services));
        Panel = Stage->ControlPanel();
    }
    TPanelImage* Button(const char* name) const {
        return Panel->findChild<TPanelImage*>(QString::fromLatin1(name));
    }
    // The preview follows the list's current row, so setting the current index is enough to change
    // it.
    void Select(int row) {
        TMusicListBox& list = Panel->MusicListBox();
        list.setCurrentIndex(list.model()->index(row, 0));
    }

    // For the fixture's lifetime, PULSE_SERVER names a socket path that does not exist, so the
    // stage finds no PulseAudio server.
    TScopedEnv NoServer{"PULSE_SERVER", "unix:/nonexistent/vocalio/native"};
    TFrmControlPanel* Panel = nullptr;
    QString Chosen;
    QStringList Questions;
};

TEST_F(ListPanelTest, UnfoldsOnTheAlbumWithThePreviewOfTheSelectedSong) {
    // The a-, b- and c- prefixes put the songs in rows 0, 1 and 2, and the Select calls below rely
    // on that order.
    File("album/a-tres-linhas.kar", Lyric({"Um", "/Dois", "/Tres"}));
    File("album/b-quebrada.kar", "MThd not a song");
    File("album/c-so-barras.kar", Lyric({"/", "/", "/"}));
    MakeStage();
    ASSERT_TRUE(Panel->MusicListBox().Loaded());
    EXPECT_EQ(Panel->height(), panel::ShortHeight);

    Click(Button("ListBtn"));
    ASSERT_TRUE(Panel->ListShown());
    EXPECT_EQ(Panel->height(), panel::FullHeight);
    // The unfolded panel's mask must include the list's area, or the list would not receive
    // clicks.
    EXPECT_TRUE(Panel->mask().contains(QPoint(100, 150)));  // the list is not cut out
    EXPECT_EQ(Panel->PreviewText(), "Um | Dois\nTres");
    EXPECT_EQ(Panel->LabelExtText(), "KAR");
    EXPECT_EQ(Panel->LabelTimeText(), "00:10");
    EXPECT_FALSE(Panel->ErrorSignShown());

    // For a file that fails to load, the preview starts with the error text and ends with the file
    // name in parentheses, and the error sign shows.
    Select(1);
    EXPECT_TRUE(Panel->PreviewText().startsWith("Erro no arquivo:"));
    EXPECT_TRUE(Panel->PreviewText().endsWith("\n(b-quebrada.kar)"));
    EXPECT_TRUE(Panel->ErrorSignShown());

    // A lyric made only of line breaks is not an error: its preview is simply empty.
    Select(2);
    EXPECT_EQ(Panel->PreviewText(), "");
    EXPECT_FALSE(Panel->ErrorSignShown());

    // With nothing reserved, play takes the song selected in the list, which folds.
    Select(0);
    Click(Button("PlayBtn"));
    EXPECT_EQ(Playing(), "a-tres-linhas.kar");
    EXPECT_FALSE(Panel->ListShown());
    Click(Button("StopBtn"));
    Click(Button("ListBtn"));

    // A double click reserves the song under it.
    TMusicListBox& list = Panel->MusicListBox();
    // The double click goes to the viewport in viewport coordinates, because item views take their
    // mouse events there.
    const QPointF row = list.visualRect(list.model()->index(2, 0)).center();
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, row, list.viewport()->mapToGlobal(row),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &doubleClick);
    // The double click only reserves: nothing starts playing, and the queue holds this one song.
    ASSERT_EQ(Stage->Show().Queue().size(), 1u);
    EXPECT_EQ(Stage->Show().Queue()[0].FileName, "c-so-barras.kar");

    Click(Button("ListBtn"));
    EXPECT_FALSE(Panel->ListShown());
    EXPECT_EQ(Panel->height(), panel::ShortHeight);
}

// With no album, the list holds 5 rows of help.
TEST_F(ListPanelTest, WithoutAnAlbumTheListStaysOpenOnItsHelp) {
    MakeStage();
    ASSERT_FALSE(Panel->MusicListBox().Loaded());
    // The first click would unfold the list and the second would fold it, so ListShown after two
    // clicks shows that the list refuses to fold.
    Click(Button("ListBtn"));
    Click(Button("ListBtn"));
    EXPECT_TRUE(Panel->ListShown());
    EXPECT_EQ(Panel->MusicListBox().model()->rowCount(), 5);
}

TEST_F(ListPanelTest, ScrollButtonsPageTheList) {
    // The two-digit, zero-padded numbers (song-00 to song-19) make the names sort in number order.
    for (int i = 0; i < 20; ++i)
        File(QString("album/song-%1.kar").arg(i, 2, 10, QChar('0')), Lyric({"la"}));
    MakeStage();
    Panel->ShowPanel2();
    Panel->MusicListBox().show();
    Click(Button("ScrDnBtn"));
    // The step of a page depends on how many rows fit, so only a lower bound of four rows from row
    // 0 is checked.
    const int paged = Panel->MusicListBox().currentIndex().row();
    EXPECT_GE(paged, 4);
    // Paging up from the first page goes no further than row 0.
    Click(Button("ScrUpBtn"));
    EXPECT_EQ(Panel->MusicListBox().currentIndex().row(), 0);
}

TEST_F(ListPanelTest, TheAlbumFolderButtonBuildsTheChosenFoldersAlbum) {
    File("album/velha.kar", Lyric({"la"}));
    QDir(Folder.path()).mkpath("nova");
    File("nova/um.kar", Lyric({"la"}));
    File("nova/dois.kar", Lyric({"la"}));
    QDir(Folder.path()).mkpath("vazia");
    MakeStage();
    const QString oldFolder = Folder.filePath("album/");
    // Reads AlbumDir from the registry on each call, so each case sees the stored value.
    const auto albumFolderSetting = [] { return TReg().ReadString("AlbumDir", QString()); };
    ASSERT_EQ(albumFolderSetting(), oldFolder);
    // Reserves song 1 of the old album, so the empty queue at the end shows that switching albums
    // drops the old album's reservations.
    Stage->Show().ReserveEntry(*Panel->MusicListBox().FindByNumber("1"));

    struct TCase {
        QString Chosen;
        QString Message;   // shown to the user, if any
        QString Question;  // the start of the question asked, if any
        QString AlbumFolder;
        size_t Songs;
    };
    const QString newFolder = Folder.filePath("nova/");
    // The cases run in order on one stage. The accepted folder comes last, because it replaces the
    // album that the refused and cancelled cases must keep.
    const TCase cases[] = {
        {"", "", "", oldFolder, 1},  // cancelled
        {Folder.filePath("vazia"), "Não existem músicas na pasta escolhida", "", oldFolder, 1},
        {"/", "", "A pasta indicada para a formação do álbum é todo o disco \"/\". Isso fará",
         oldFolder, 1},  // answered No
        {Folder.filePath("nova"), "", "", newFolder, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Chosen.toStdString());
        Messages.clear();
        Questions.clear();
        Chosen = c.Chosen;
        Click(Button("OpenMusBtn"));
        WaitForAlbum();
        EXPECT_EQ(Messages.join("; "), c.Message);
        // Only as many characters as c.Question holds are compared; with no question asked, the
        // null string equals the empty expectation.
        EXPECT_EQ(Questions.isEmpty() ? QString() : Questions[0].left(c.Question.size()),
                  c.Question);
        // The setting, the stage's settings, the song's album folder and the list's song count
        // must all agree on the same album.
        EXPECT_EQ(albumFolderSetting(), c.AlbumFolder);
        EXPECT_EQ(Stage->Settings().AlbumDir, c.AlbumFolder);
        EXPECT_EQ(QString::fromStdString(Stage->Song().AlbumFolder), c.AlbumFolder);
        EXPECT_EQ(Panel->MusicListBox().Album().Count(), c.Songs);
    }
    // The old album's reservations went with it.
    EXPECT_TRUE(Stage->Show().Queue().empty());
}

TEST_F(ListPanelTest, WhilePrintingTheAlbumStaysAsItIs) {
    File("album/velha.kar", Lyric({"la"}));
    QDir(Folder.path()).mkpath("nova");
    File("nova/um.kar", Lyric({"la"}));
    MakeStage();
    Chosen = Folder.filePath("nova");
    // The folder button is clicked while the list prints.
    ASSERT_TRUE(TAlbumPrint::Start());
    Click(Button("OpenMusBtn"));
    TAlbumPrint::RunInBackground(
        [] {
            // The job returns at once; the test only needs the print to finish.
            return TPrintResult{true, false, {}, {}};
        },
        Panel, [](const TPrintResult&) {});
    TAlbumPrint::WaitForPrint();
    // Delivers the events posted while the job ran, so the panel has handled the end of the print
    // before the album is checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Panel->MusicListBox().Album().AlbumFolder(), Folder.filePath("album/").toStdString());
    // Afterwards the button works again.
    Click(Button("OpenMusBtn"));
    WaitForAlbum();
    EXPECT_EQ(Panel->MusicListBox().Album().AlbumFolder(), Folder.filePath("nova/").toStdString());
}

}  // namespace
