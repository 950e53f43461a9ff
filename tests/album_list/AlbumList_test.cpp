// The song list control: help lines before an album, the album's lines sorted by title, the
// drawing (colours, selected line, lines cut to the width) and reserving on a double click.
#include "album/AlbumList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <filesystem>
#include <fstream>

#include "karaoke/MidiKar.h"
#include "platform/Clock.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PeriodicTimer.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Made once and never destroyed: tearing Qt down among the static destructors crashes.
void App() {
    // QApplication keeps references to argc and argv for as long as it lives, so both are static
    // and outlive every test that uses the never-deleted application.
    static int argc = 1;
    static char name[] = "album_list_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Constructed before the fixture's widgets.
struct WithApplication {
    WithApplication() { App(); }
};

// Base classes are constructed before members, so listing WithApplication as a base makes the
// QApplication exist before List is constructed, since a widget cannot be built without one.
class AlbumListTest : public ::testing::Test, WithApplication {
  protected:
    AlbumListTest() {
        // Hooks are set here, before any build, so every message and reservation a test causes is
        // collected.
        List.Album().Hooks.ShowMessage = [this](const std::string& text) {
            Messages.push_back(text);
        };
        List.OnReserve = [this](const TMusicInfoPtr& info) { Reserved.push_back(info); };
    }
    void Touch(const std::string& name) {
        fs::create_directories(fs::path(Folder + name).parent_path());
        std::ofstream(Folder + name) << "song";
    }
    bool Build() {
        return List.BuildFromFolder(QString::fromStdString(Folder), {".kar", ".mid", ".st3"});
    }
    void DoubleClick(int row) {
        // A real double click reaches the viewport as a press followed by a double-click event, so
        // both are sent, aimed at the centre of the row's rectangle.
        const QPoint at = List.visualRect(List.model()->index(row, 0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, List.viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List.viewport(), &press);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, List.viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List.viewport(), &twice);
    }
    QStringList Lines() const {
        QStringList lines;
        // DrawnText is the line as painted, after cutting to the width, so the assertions see what
        // the user sees.
        for (int row = 0; row < List.model()->rowCount(); ++row) lines << List.DrawnText(row);
        return lines;
    }
    // Rows of the rendered list, each as the set of colours its pixels use.
    QImage Render() {
        List.show();
        QApplication::processEvents();
        // Converting to RGB32 makes every pixel opaque, so pixelColor can be compared exactly with
        // Accent and Black.
        return List.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static bool RowHasColour(const QImage& image, int row, QColor colour) {
        // Row r covers y from r*LineHeight up to (r+1)*LineHeight-1; for row 2 that is
        // 2*LineHeight through 3*LineHeight-1.
        for (int y = row * TMusicListBox::LineHeight; y < (row + 1) * TMusicListBox::LineHeight;
             ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    }

    const TTempFolder Temp{"vocalio-list"};
    const std::string Folder = Temp.PathWithSlash();
    TMusicListBox List;
    std::vector<std::string> Messages;
    std::vector<TMusicInfoPtr> Reserved;
};

// Accent and Black are the two list colours: normal lines use accent text on black, and the
// selected line swaps them.
const QColor Accent(175, 223, 224);
const QColor Black(0, 0, 0);

}  // namespace

TEST_F(AlbumListTest, ShowsTheHelpLinesUntilAnAlbumIsBuiltAndReservesNothing) {
    EXPECT_FALSE(List.Loaded());
    EXPECT_EQ(Lines(), TMusicListBox::HelpLines());
    ASSERT_EQ(Lines().size(), 5);
    EXPECT_EQ(Lines()[0], "Você precisa selecionar uma pasta que contenha músicas para");
    EXPECT_EQ(Lines()[4], "Selecione a pasta pelo botão ao lado ->");
    EXPECT_EQ(List.geometry(), QRect(28, 110, 445, 100));

    // With only help lines, selecting, double clicking and ReserveSelected each reserve nothing.
    List.setCurrentIndex(List.model()->index(1, 0));
    DoubleClick(1);
    List.ReserveSelected();
    EXPECT_TRUE(Reserved.empty());

    // Help lines are never highlighted: the current line keeps the normal colours.
    const QImage image = Render();
    // The pixel two columns from the right edge, 8 pixels into row 1, is background; black there
    // shows the current help line is not highlighted.
    EXPECT_EQ(image.pixelColor(image.width() - 2, TMusicListBox::LineHeight + 8), Black);

    // A folder without songs leaves the help in place.
    Touch("leia-me.txt");
    // The folder holds only a .txt, which is not one of the three extensions, so the build reports
    // no songs.
    EXPECT_FALSE(Build());
    EXPECT_EQ(Lines(), TMusicListBox::HelpLines());
}

TEST_F(AlbumListTest, ShowsTheAlbumSortedByTitleAndReservesTheDoubleClickedSong) {
    Touch("zebra.kar");
    Touch("Sub/abelha.mid");
    Touch("Boi_da_Cara_Preta.kar");
    ASSERT_TRUE(Build());
    EXPECT_TRUE(List.Loaded());
    // Lines show the title without extension, with underscores as spaces, sorted regardless of
    // letter case ("abelha" before "Boi"), while numbers follow the walk, which took top-level
    // files before Sub.
    EXPECT_EQ(Lines(), (QStringList{"0003 - abelha", "0001 - Boi da Cara Preta", "0002 - zebra"}));

    // Row 2 is zebra in the sorted order.
    DoubleClick(2);
    ASSERT_EQ(Reserved.size(), 1u);
    EXPECT_EQ(Reserved[0]->FileName, "zebra.kar");
    EXPECT_EQ(Reserved[0]->Number, "0002");

    // The reserved entry outlives a rebuild that replaces it.
    fs::remove(Folder + "zebra.kar");
    ASSERT_TRUE(Build());
    EXPECT_EQ(Reserved[0]->Folder + Reserved[0]->FileName, Folder + "zebra.kar");
    // After the rebuild zebra's number leads nowhere, while abelha keeps 0003.
    EXPECT_EQ(List.SongPathByNumber("2"), QString());
    EXPECT_EQ(List.SongPathByNumber("0003"), QString::fromStdString(Folder + "Sub/abelha.mid"));
}

TEST_F(AlbumListTest, LinesWiderThanTheWidthLessThirtyAreCutWithDots) {
    const QFontMetrics metrics(List.font());
    const QString text = "0001 - Parabéns pra você nesta data querida";
    const int width = metrics.horizontalAdvance(text);
    // A line exactly as wide as the limit is kept whole; only a wider one is cut.
    EXPECT_EQ(TMusicListBox::FitLine(text, metrics, width), text);  // exactly as wide: whole
    // From one pixel short down to zero, the kept part must be a prefix strictly narrower than the
    // limit, and adding one more character must reach it; at 5 or 0 the kept part may be empty.
    for (const int limit : {width - 1, width / 2, 5, 0}) {
        const QString cut = TMusicListBox::FitLine(text, metrics, limit);
        ASSERT_TRUE(cut.endsWith("...")) << limit;
        const QString kept = cut.chopped(3);
        EXPECT_TRUE(text.startsWith(kept)) << limit;
        EXPECT_TRUE(kept.isEmpty() || metrics.horizontalAdvance(kept) < limit) << limit;
        if (kept.size() < text.size()) {  // one more character would not have fitted
            EXPECT_GE(metrics.horizontalAdvance(text.left(kept.size() + 1)), limit) << limit;
        }
    }

    // Two hundred characters is far wider than the list, so the line must be cut to under
    // List.width() - 30.
    Touch(std::string(200, 'l') + ".kar");
    ASSERT_TRUE(Build());
    const QString line = List.DrawnText(0);
    EXPECT_TRUE(line.endsWith("..."));
    EXPECT_LT(metrics.horizontalAdvance(line.chopped(3)), List.width() - 30);
}

TEST_F(AlbumListTest, SelectedLineIsDrawnWithTheColoursSwapped) {
    Touch("a.kar");
    Touch("b.kar");
    Touch("c.kar");
    ASSERT_TRUE(List.BuildFromFolder(QString::fromStdString(Folder), {".kar"}));
    List.setCurrentIndex(List.model()->index(1, 0));
    const QImage image = Render();
    const int right = image.width() - 2;
    // Row 1 is current, so only its background turns to the accent colour.
    EXPECT_EQ(image.pixelColor(right, 0 * TMusicListBox::LineHeight + 8), Black);
    EXPECT_EQ(image.pixelColor(right, 1 * TMusicListBox::LineHeight + 8), Accent);
    EXPECT_EQ(image.pixelColor(right, 2 * TMusicListBox::LineHeight + 8), Black);
    EXPECT_TRUE(RowHasColour(image, 0, Accent));  // text in the accent colour on black
    EXPECT_TRUE(RowHasColour(image, 1, Black));   // text in black on the accent colour
}

// A karaoke song of 3 minutes 25 seconds: 410 quarter notes at the default 120 per minute.
std::string TicoTico() {
    // The tempo of 500000 microseconds per quarter note is 120 per minute, and the division is 96
    // ticks per quarter note.
    fixtures::TrackBuilder conductor, words, melody;
    conductor.Tempo(0, 500000).EndOfTrack(0);
    words.Name("Words").Lyric(0, "Ti").Lyric(96, "co").EndOfTrack(0);
    melody.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).NoteOn(0, 0, 62, 100);
    // The second note starts at tick 96 and ends 410*96-96 ticks later, at tick 39360 = 410
    // quarter notes = 205 s = 03:25.
    melody.NoteOff(410 * 96 - 96, 0, 62).EndOfTrack(0);
    return fixtures::MidiFileWriter(1, 96)
        .AddTrack(conductor)
        .AddTrack(words)
        .AddTrack(melody)
        .Bytes();
}

TEST_F(AlbumListTest, PlaysAnEntryOnTheKaraokeSongAndShowsItsInformation) {
    // A recording device, a manual clock and a manual timer let the song load and play without
    // hardware or real time passing.
    ScopedMidiDevices devices({RecordingMidiDevice::Create()});
    ManualClock clock;
    QImage stage(800, 600, QImage::Format_RGB32);
    TMidiKar kar(&stage, QFont("Arial", 40), {}, 0, clock, std::make_unique<ManualPeriodicTimer>());
    kar.LyricWidth = 800;
    kar.AlbumFolder = Folder;
    fixtures::WriteFile(Folder + "Tico_Tico.kar", TicoTico());
    // It has a song extension, so it is listed, but its bytes are no MIDI file, so playing it
    // fails.
    Touch("xote_ruim.mid");  // not a MIDI file
    List.SetKaraokeSong(&kar);
    std::vector<std::string> labels;
    List.Album().Hooks.SetInfoLabel = [&](const std::string& text) { labels.push_back(text); };

    bool found = false;
    // No folder is passed here; the songs written to kar.AlbumFolder are the ones the build finds.
    ASSERT_TRUE(List.BuildAlbum([&](bool built) { found = built; }));
    ASSERT_TRUE(WaitFor([&] { return !List.Building(); }));
    ASSERT_TRUE(found);
    EXPECT_EQ(List.SelectedInfo()->FileName, "Tico_Tico.kar");  // the first line is selected
    List.PlayMusicInfo(*List.FindByNumber("1"));
    // The label joins the number, the type and the length 205 s shown as 03:25.
    EXPECT_EQ(labels, std::vector<std::string>{"0001  KAR  03:25"});
    EXPECT_EQ(kar.SongFile, Folder + "Tico_Tico.kar");
    EXPECT_TRUE(kar.FirstLinePending);
    EXPECT_EQ(kar.State(), 2);

    // Number 2 is xote_ruim.mid; its load throws before the label is set.
    EXPECT_ANY_THROW(List.PlayMusicInfo(*List.FindByNumber("2")));
    EXPECT_EQ(labels.size(), 1u);  // a song that fails to load leaves the label as it was
}
