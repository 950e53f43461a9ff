/*
 * Checks the album song list printout: the plain text from AlbumListText, the same text saved to a
 * file under the user's data folder, and paged PDF output through a QPrinter in A4 and Letter.
 * Each test gets its own temporary home with XDG_DATA_HOME inside it, so the saved file lands
 * there. The suite creates one QApplication because QPrinter needs one. Failures must come back as
 * a TPrintResult with Ok false and a Portuguese message, and must leave the printer's orientation
 * as the caller set it.
 */
#include "panel/PrintAlbum.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <fstream>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

// Separator of 65 hyphens that the expected text puts between one folder's list and the next
// folder's title.
const QString Dashes(65, QLatin1Char('-'));

// Two songs in the album folder, then two folders whose names differ only in letter case, each
// with a song called "Same": every line must carry its own entry's number.
TPrintSnapshot SmallAlbum() {
    TPrintSnapshot snapshot;
    snapshot.AlbumFolder = "/songs/";
    // A fixed moment, so the Data and Hora fields of the header are known in advance.
    snapshot.When = QDateTime(QDate(2026, 12, 13), QTime(21, 5));
    // The songs are given shuffled. The expected text shows them grouped by folder and sorted by
    // name within each folder, with the extension dropped and underscores turned into spaces.
    snapshot.Songs = {
        {"/songs/", "Marcha_Soldado.mid", "0002"}, {"/songs/rock/", "Same.kar", "0004"},
        {"/songs/", "Ciranda.kar", "0001"},        {"/songs/Rock/", "Same.kar", "0003"},
        {"/songs/rock/", "Zeta.st3", "0005"},      {"/songs/Rock/", "Alfa.kar", "0006"}};
    return snapshot;
}

// Header fields are tab-separated. The album folder's own songs come first under a bare title.
// Each subfolder follows under a title with its last name in parentheses, and "Rock" comes before
// "rock".
const QString SmallAlbumText =
    "V O C A L I O\tData:\t13/12/2026\tHora:\t21:05\n"
    "RELAÇÃO DAS MÚSICAS NO ÁLBUM\n\n"
    "0001 - Ciranda\n0002 - Marcha Soldado\n\n" +
    Dashes +
    "\nRELAÇÃO DAS MÚSICAS NO ÁLBUM (Rock)\n\n"
    "0006 - Alfa\n0003 - Same\n\n" +
    Dashes +
    "\nRELAÇÃO DAS MÚSICAS NO ÁLBUM (rock)\n\n"
    "0004 - Same\n0005 - Zeta\n";

QString Read(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty string, which then fails the comparison with the
    // expected text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PdfText(const QString& path) {
    QProcess process;
    // With -layout, pdftotext keeps each page's columns on one line and ends every page with a
    // form feed; the trailing "-" sends the text to standard output. If the tool is missing or
    // runs past 60 s, the text is empty and the page checks fail.
    process.start("pdftotext", {"-layout", "-enc", "UTF-8", path, "-"});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

class PrintAlbumTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "print_album_test";
        static char* argv[] = {name, nullptr};
        // QApplication keeps argc and argv for its whole life, hence the statics. The guard stops
        // a second suite from making another instance.
        if (!QApplication::instance()) new QApplication(argc, argv);
        // These two names become folder names in the saved file's path, as the first test checks.
        QCoreApplication::setOrganizationName("Vocalio Ltda.");
        QCoreApplication::setApplicationName("Vocalio");
    }
    TTempFolder Home{"print-home"};
    // Declared after Home, so Home exists when its path is read, and the variable is restored
    // before the folder is removed.
    TScopedEnv DataHome{"XDG_DATA_HOME", (Home.Path() / "data").c_str()};
};

TEST_F(PrintAlbumTest, TextFileListsEachFolderUnderItsTitleWithTheSongsOwnNumbers) {
    EXPECT_EQ(AlbumListText(SmallAlbum()), SmallAlbumText);

    const TPrintResult result = TAlbumPrint::PrintToTextFile(SmallAlbum());
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.OutputFile, AlbumTextFilePath());
    EXPECT_TRUE(result.OutputFile.endsWith("/data/Vocalio Ltda./Vocalio/album.txt"));
    EXPECT_EQ(Read(result.OutputFile), SmallAlbumText);
}

TEST_F(PrintAlbumTest, PdfHoldsTheWholeListOnPagesOfA4AndLetter) {
    TPrintSnapshot album = SmallAlbum();
    for (int i = 1; i <= 150; ++i)  // more than a page
        album.Songs.push_back({"/songs/Muitas/",
                               QString("Cantiga %1.kar").arg(i, 3, 10, QChar('0')).toStdString(),
                               QString::number(1000 + i).toStdString()});
    for (const QPageSize::PageSizeId size : {QPageSize::A4, QPageSize::Letter}) {
        // Both page sizes write to the same file; the second run overwrites the first.
        const QString path = QString::fromStdString(Home.PathWithSlash()) + "album.pdf";
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageSize(QPageSize(size));
        printer.setPageOrientation(QPageLayout::Landscape);
        const TPrintResult result = TAlbumPrint::PrintToPrinter(album, printer);
        ASSERT_TRUE(result.Ok) << result.Error.toStdString();
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);

        const QString text = PdfText(path);
        // Every page's header holds all 80 columns: the page number is on the line.
        const QRegularExpression header(
            "V O C A L I O +Data: +13/12/2026 +Hora: +21:05 +Página: +(\\d+)\\n");
        QStringList pages;
        for (auto match = header.globalMatch(text); match.hasNext();)
            pages << match.next().captured(1);
        // One header per form feed means every page, the last included, carries its header.
        EXPECT_EQ(pages.size(), text.count('\f')) << text.toStdString();
        EXPECT_GE(pages.size(), 5);
        EXPECT_EQ(pages.front(), "1");
        EXPECT_EQ(pages.back(), QString::number(pages.size()));
        // The songs in order, each with its own number, under their folders' titles (shorter
        // folder paths first).
        QStringList expected = {"RELAÇÃO DAS MÚSICAS NO ÁLBUM\n",
                                "0001 - Ciranda",
                                "0002 - Marcha Soldado",
                                "ÁLBUM (Rock)",
                                "0006 - Alfa",
                                "0003 - Same",
                                "ÁLBUM (rock)",
                                "0004 - Same",
                                "0005 - Zeta",
                                "ÁLBUM (Muitas)"};
        for (int i = 1; i <= 150; ++i)
            expected << QString("%1 - Cantiga %2").arg(1000 + i).arg(i, 3, 10, QChar('0'));
        // Each search starts where the previous piece ended, so the pieces must appear in this
        // order.
        qsizetype at = 0;
        for (const QString& piece : expected) {
            const qsizetype found = text.indexOf(piece, at);
            ASSERT_GE(found, 0) << piece.toStdString() << " (page size " << size << ")";
            at = found + piece.size();
        }
    }
}

TEST_F(PrintAlbumTest, AFailedPrintSaysSoAndPutsThePrinterBack) {
    {
        // The data folder cannot be made: its parent is a file.
        std::ofstream(Home.Path() / "data") << "not a folder";
        const TPrintResult result = TAlbumPrint::PrintToTextFile(SmallAlbum());
        EXPECT_FALSE(result.Ok);
        EXPECT_FALSE(result.Ignored);
        EXPECT_TRUE(result.Error.startsWith("Não foi possível imprimir a lista de músicas.\n"))
            << result.Error.toStdString();
        EXPECT_TRUE(result.OutputFile.isEmpty());
    }
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        // The folder "no/such" does not exist, so the PDF cannot be written.
        printer.setOutputFileName(QString::fromStdString(Home.PathWithSlash()) + "no/such/x.pdf");
        printer.setPageOrientation(QPageLayout::Landscape);
        const TPrintResult result = TAlbumPrint::PrintToPrinter(SmallAlbum(), printer);
        EXPECT_FALSE(result.Ok);
        EXPECT_TRUE(result.Error.startsWith("Não foi possível imprimir a lista de músicas.\n"));
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    }
}

}  // namespace
