#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "album/Album.h"

class QPrinter;

// The album's song list on paper, for the tables of a karaoke bar: grouped by folder, each song as
// "0042 - Title". It goes to the default printer (to a PDF file where the machine has none), or to
// the text file "album.txt" in the user's data folder, which the caller then opens with the
// desktop's opener.
//
// Printing works on a copy of the list taken when it starts, so the album may not change under
// it; still, the panel refuses to quit or rebuild the album while Printing() is true, and a
// second print asked meanwhile is ignored.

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

struct TPrintHooks {
    std::function<void(const QString&)> ShowWaitMessage;
    std::function<void()> CloseWaitMessage;
    std::function<void()> ProcessMessages;  // between songs, so the windows stay responsive
};

struct TPrintResult {
    bool Ok = false;
    bool Ignored = false;  // another print was running
    QString OutputFile;    // the file to open for the user (text or PDF); empty on paper
    QString Error;         // for the user, when !Ok and !Ignored
};

class TAlbumPrint {
  public:
    // True while a print runs: quitting and rebuilding the album wait for it.
    static bool Printing();

    // Writes AlbumListText to AlbumTextFilePath() (UTF-8), under the wait window.
    static TPrintResult PrintToTextFile(const TPrintSnapshot& snapshot, const TPrintHooks& hooks);
    // Prints on the given printer in portrait with small margins (80 columns of 12-point Courier
    // fit A4 and Letter); the printer's page layout is put back afterwards.
    static TPrintResult PrintToPrinter(const TPrintSnapshot& snapshot, QPrinter& printer,
                                       const TPrintHooks& hooks);
    // The default printer, or a PDF at AlbumPdfFilePath() when there is none.
    static TPrintResult PrintToDefaultPrinter(const TPrintSnapshot& snapshot,
                                              const TPrintHooks& hooks);
};
