#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "album/Album.h"

class QObject;
class QPrinter;

// The album's song list on paper, for the tables of a karaoke bar: grouped by folder, each song as
// "0042 - Title". It goes to the default printer (to a PDF file where the machine has none), or to
// the text file "album.txt" in the user's data folder, which the caller then opens with the
// desktop's opener.
//
// Printing works on a copy of the list taken when it starts, on a thread of its own (painting on
// a printer is safe there), so the album may change and the windows may close meanwhile; the
// panel refuses to rebuild the album while Printing() is true, and a second print asked
// meanwhile is ignored.

// The song list as it was when printing was asked for.
struct TPrintSnapshot {
    std::string AlbumFolder;  // ends with "/"
    std::vector<TMusicInfo> Songs;
    QDateTime When;
};
TPrintSnapshot SnapshotOf(const TAlbum& album, const QDateTime& when);

// One folder's part of the list: its title line and its song lines.
struct TPrintGroup {
    QString Title;  // "RELAÇÃO DAS MÚSICAS NO ÁLBUM (Subfolder)"
    QStringList Lines;
};
// The folders in order (shorter paths first; names without regard to letter case, but folders
// that differ only in letter case stay apart), each with its songs in file-name order.
std::vector<TPrintGroup> PrintGroups(const TPrintSnapshot& snapshot);

// The text file's contents: the header, then each group under its title.
QString AlbumListText(const TPrintSnapshot& snapshot);
// Where the text file (and the PDF, without a printer) go: the user's data folder.
QString AlbumTextFilePath();
QString AlbumPdfFilePath();

// The question asked before printing, and the wait window's text.
QString PrintQuestionTitle();
QString PrintQuestionText();
QString PrintingToFileText();

struct TPrintResult {
    bool Ok = false;
    bool Ignored = false;  // another print was running
    QString OutputFile;    // the file to open for the user (text or PDF); empty on paper
    QString Error;         // for the user, when !Ok and !Ignored
};

class TAlbumPrint {
  public:
    // True from Start until the print has ended: rebuilding the album waits for it.
    static bool Printing();
    // Takes the printing for one print; false (and nothing to do) when another runs.
    static bool Start();
    // Runs Print on a thread of its own and hands its result to Done on the GUI thread, unless
    // Receiver has gone meanwhile; Printing() is false again from then on.
    static void RunInBackground(std::function<TPrintResult()> print, QObject* receiver,
                                std::function<void(const TPrintResult&)> done);
    // Waits for a print still running (the program waits for it at its end).
    static void WaitForPrint();

    // Writes AlbumListText to AlbumTextFilePath() (UTF-8).
    static TPrintResult PrintToTextFile(const TPrintSnapshot& snapshot);
    // Prints on the given printer in portrait with small margins (80 columns of 12-point Courier
    // fit A4 and Letter); the printer's page layout is put back afterwards.
    static TPrintResult PrintToPrinter(const TPrintSnapshot& snapshot, QPrinter& printer);
    // The default printer, or a PDF at AlbumPdfFilePath() when there is none.
    static TPrintResult PrintToDefaultPrinter(const TPrintSnapshot& snapshot);
    // Whether PrintToDefaultPrinter writes a file (there is no printer).
    static bool DefaultPrinterIsFile();
};
