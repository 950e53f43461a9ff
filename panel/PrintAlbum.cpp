/*
 * Builds an album's song list, grouped by folder, and writes it either to a UTF-8 text file or
 * onto printer pages (a PDF in the data folder when there is no default printer). SnapshotOf
 * copies the album's entries so that the list can be built away from the GUI thread. PrintGroups
 * sorts and groups that copy, and AlbumListText or TPageWriter lays the groups out. Start claims
 * the GPrinting flag and fails while it is held; RunInBackground runs a print on a pool thread and
 * clears the flag on the GUI thread when the result comes back; WaitForPrint blocks on the latest
 * job.
 */
#include "panel/PrintAlbum.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QFuture>
#include <QGuiApplication>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <tuple>

#include "common/Utils.h"

namespace {

// Claimed by Start, and cleared on the GUI thread once a background print hands back its result.
std::atomic<bool> GPrinting{false};
// The print running on its own thread, for the program to wait for at its end.
QFuture<void> GPrintJob;

// Columns of the page header; a page holds 80 columns of the list's font.
constexpr int PageColumns = 80;
constexpr int DateLabelColumn = 21, DateColumn = 27, TimeLabelColumn = 44, TimeColumn = 50;
constexpr int PageLabelColumn = 67, PageNumberColumn = 75;
// Applied to all four sides in PrintToPrinter.
constexpr double PageMarginMm = 3.0;

const QString ListTitle = QStringLiteral("RELAÇÃO DAS MÚSICAS NO ÁLBUM");

class EPrint : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The album folder is cut off by a plain, case-sensitive prefix match, then trailing slashes.
// Example: album "/m/" and folder "/m/Rock/" give the title followed by " (Rock)"; a folder equal
// to the album's gives the bare title.
QString GroupTitle(const std::string& folder, const std::string& albumFolder) {
    std::string relative = folder;
    if (relative.compare(0, albumFolder.size(), albumFolder) == 0)
        relative.erase(0, albumFolder.size());
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    if (relative.empty()) return TranslateText(ListTitle);
    return TranslateText(ListTitle + QStringLiteral(" (%1)")).arg(FromUtf8(relative));
}

QString SongLine(const TMusicInfo& song) {
    const QString number = song.Number.empty() ? QStringLiteral("????") : FromUtf8(song.Number);
    return number + QStringLiteral(" - ") + FromUtf8(SongTitle(song.FileName));
}

// A fixed Brazilian Portuguese locale, so the dates and times do not follow the system's locale.
QLocale ListLocale() {
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

QString DateText(const QDateTime& when) {
    return ListLocale().toString(when.date(), QLocale::ShortFormat);
}

QString TimeText(const QDateTime& when) {
    return ListLocale().toString(when.time(), QLocale::ShortFormat);
}

QString FailureText(const QString& reason) {
    return TranslateText("Não foi possível imprimir a lista de músicas.\n%1").arg(reason);
}

class TPageLayoutKeeper {
  public:
    // Keeps the printer's page layout and puts it back on scope exit. PrintToPrinter's portrait
    // and margin changes therefore do not stay on the printer it was given, even when it returns
    // early on an error.
    explicit TPageLayoutKeeper(QPrinter& printer) : Printer(printer), Kept(printer.pageLayout()) {}
    ~TPageLayoutKeeper() { Printer.setPageLayout(Kept); }
    TPageLayoutKeeper(const TPageLayoutKeeper&) = delete;
    TPageLayoutKeeper& operator=(const TPageLayoutKeeper&) = delete;

  private:
    QPrinter& Printer;
    const QPageLayout Kept;
};

// Text at (column, line) cells of the list's font on the printer's pages.
class TPageWriter {
  public:
    TPageWriter(QPrinter& printer, const QDateTime& when) : Printer(printer), When(when) {
        Regular = QFont(QStringLiteral("Courier New"));
        Regular.setStyleHint(QFont::TypeWriter);
        Regular.setFixedPitch(true);
        Regular.setPointSizeF(12);
        Bold = Regular;
        Bold.setBold(true);
        // This throws EPrint, which PrintToPrinter turns into a failure result.
        if (!Painter.begin(&Printer))
            throw EPrint(TranslateText("A impressora não pôde ser aberta.").toStdString());
        const QFontMetricsF metrics(Regular, &Printer);
        // The font is fixed-pitch, so the width of "W" is the width of every cell.
        CellWidth = metrics.horizontalAdvance(QLatin1Char('W'));
        CellHeight = metrics.height();
        Ascent = metrics.ascent();
        const QRectF page = Printer.pageRect(QPrinter::DevicePixel);
        // A printer that keeps wider margins than asked for gets the list a little smaller.
        const double scale = std::min(1.0, page.width() / (PageColumns * CellWidth));
        // Example: a page 7000 device pixels wide with 80 cells needing 8000 gives a scale of
        // 0.875. Dividing PageHeight by that scale keeps line counting in unscaled cells. A page
        // wider than 80 cells keeps a scale of 1.
        Painter.scale(scale, scale);
        PageHeight = page.height() / scale;
    }
    // The painter is still active only when an exception left the writer before Finish. After
    // Finish it is not ended a second time.
    ~TPageWriter() {
        if (Painter.isActive()) Painter.end();
    }

    void StartGroup(const QString& title) {
        // The first group uses the page that begin opened; every later group starts on a fresh
        // page.
        if (PageNumber > 0) NewPage();
        Header(title);
    }
    void SongLine(const QString& text, const QString& title) {
        if ((Line + 1) * CellHeight > PageHeight) {
            NewPage();
            Header(title);
        }
        Text(0, Line++, text, Regular);
    }
    void Finish() {
        if (!Painter.end())
            throw EPrint(TranslateText("A impressão não pôde ser concluída.").toStdString());
    }

  private:
    void NewPage() {
        if (!Printer.newPage())
            throw EPrint(TranslateText("A impressora recusou uma nova página.").toStdString());
    }
    void Header(const QString& title) {
        Line = 1;
        ++PageNumber;
        Text(1, Line, QStringLiteral("V O C A L I O"), Bold);
        Text(DateLabelColumn, Line, TranslateText("Data:"), Bold);
        Text(DateColumn, Line, DateText(When), Bold);
        Text(TimeLabelColumn, Line, TranslateText("Hora:"), Bold);
        Text(TimeColumn, Line, TimeText(When), Bold);
        Text(PageLabelColumn, Line, TranslateText("Página:"), Bold);
        Text(PageNumberColumn, Line, QString::number(PageNumber), Bold);
        Text(0, Line + 1, title, Bold);
        Line += 3;
    }
    void Text(int column, int line, const QString& text, const QFont& font) {
        Painter.setFont(font);
        // Each line's cell starts at line × CellHeight; the baseline lies Ascent below that.
        Painter.drawText(QPointF(column * CellWidth, line * CellHeight + Ascent), text);
    }

    QPrinter& Printer;
    const QDateTime When;
    QPainter Painter;
    QFont Regular, Bold;
    double CellWidth = 0, CellHeight = 0, Ascent = 0, PageHeight = 0;
    int Line = 1;
    int PageNumber = 0;
};

// Inside the application's writable data folder.
QString DataFolderFile(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           name;
}

}  // namespace

TPrintSnapshot SnapshotOf(const TAlbum& album, const QDateTime& when) {
    TPrintSnapshot snapshot;
    snapshot.AlbumFolder = album.AlbumFolder();
    snapshot.When = when;
    snapshot.Songs.reserve(album.Count());
    for (size_t row = 0; row < album.Count(); ++row) snapshot.Songs.push_back(album.Entry(row));
    return snapshot;
}

// The keys point into snapshot.Songs, so the snapshot must outlive the sort and the grouping.
std::vector<TPrintGroup> PrintGroups(const TPrintSnapshot& snapshot) {
    struct TKey {
        std::string FoldedFolder, FoldedName;
        const TMusicInfo* Song;
    };
    std::vector<TKey> keys;
    keys.reserve(snapshot.Songs.size());
    for (const TMusicInfo& song : snapshot.Songs)
        keys.push_back({FoldCase(song.Folder), FoldCase(song.FileName), &song});
    // Shorter folders (the album's own) first; then names without regard to letter case, the
    // exact folder breaking ties so that "Rock/" and "rock/" each keep their songs together.
    std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
        // Example: "B/" sorts before "A/x/" because it is shorter, even though it comes later in
        // letters.
        if (a.Song->Folder.size() != b.Song->Folder.size())
            return a.Song->Folder.size() < b.Song->Folder.size();
        return std::tie(a.FoldedFolder, a.Song->Folder, a.FoldedName, a.Song->FileName) <
               std::tie(b.FoldedFolder, b.Song->Folder, b.FoldedName, b.Song->FileName);
    });
    std::vector<TPrintGroup> groups;
    const std::string* folder = nullptr;
    for (const TKey& key : keys) {
        // A new group starts whenever the exact folder changes. Because the sort orders by exact
        // folder before names, the songs of each folder are contiguous. Example: "Rock/" and
        // "rock/" become two groups that differ only in the case of their titles.
        if (!folder || *folder != key.Song->Folder) {
            folder = &key.Song->Folder;
            groups.push_back({GroupTitle(*folder, snapshot.AlbumFolder), {}});
        }
        groups.back().Lines << SongLine(*key.Song);
    }
    return groups;
}

QString AlbumListText(const TPrintSnapshot& snapshot) {
    QStringList lines;
    // The header fields are joined by tabs. Groups are separated by a blank line and a row of 65
    // dashes, and the text ends with a newline. An empty album yields just the header line.
    lines << QStringList{QStringLiteral("V O C A L I O"), TranslateText("Data:"),
                         DateText(snapshot.When), TranslateText("Hora:"), TimeText(snapshot.When)}
                 .join(QLatin1Char('\t'));
    bool first = true;
    for (const TPrintGroup& group : PrintGroups(snapshot)) {
        if (!first) lines << QString() << QString(65, QLatin1Char('-'));
        first = false;
        lines << group.Title << QString() << group.Lines;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString AlbumTextFilePath() {
    return DataFolderFile(QStringLiteral("album.txt"));
}

QString AlbumPdfFilePath() {
    return DataFolderFile(QStringLiteral("album.pdf"));
}

QString PrintQuestionTitle() {
    return TranslateText("Impressão da lista de músicas");
}

QString PrintQuestionText() {
    return TranslateText(
        "Deseja imprimir a lista de músicas?\n\nDica: mantenha a tecla [Alt] pressionada ao "
        "confirmar, para imprimir para arquivo");
}

QString PrintingToFileText() {
    return TranslateText("Imprimindo para o arquivo");
}

bool TAlbumPrint::Printing() {
    return GPrinting;
}

bool TAlbumPrint::Start() {
    // exchange hands back the old value, so only the caller that finds the flag clear gets true.
    return !GPrinting.exchange(true);
}

void TAlbumPrint::RunInBackground(std::function<TPrintResult()> print, QObject* receiver,
                                  std::function<void(const TPrintResult&)> done) {
    // Each call replaces GPrintJob, so WaitForPrint waits only for the latest print.
    GPrintJob = QtConcurrent::run(
        [print = std::move(print), receiver = QPointer(receiver), done = std::move(done)] {
            const TPrintResult result = print();
            // Handed over to the GUI thread, where the print ends; dropped when the receiver has
            // gone.
            QMetaObject::invokeMethod(
                qApp,
                [receiver, done, result] {
                    // The flag is cleared even when the receiver has gone. It is cleared before
                    // done runs, so done may start another print.
                    GPrinting = false;
                    if (receiver) done(result);
                },
                Qt::QueuedConnection);
        });
}

void TAlbumPrint::WaitForPrint() {
    GPrintJob.waitForFinished();
}

TPrintResult TAlbumPrint::PrintToTextFile(const TPrintSnapshot& snapshot) {
    const QString path = AlbumTextFilePath();
    const QString text = AlbumListText(snapshot);
    QSaveFile file(path);
    // The chain stops at the first failing step. QSaveFile writes elsewhere and replaces the file
    // only on commit, so a failed write leaves any earlier album.txt as it was.
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                         file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 &&
                         file.commit();
    if (!written)
        return {false,
                false,
                {},
                FailureText(TranslateText("Não foi possível gravar o arquivo %1").arg(path))};
    return {true, false, path, {}};
}

TPrintResult TAlbumPrint::PrintToPrinter(const TPrintSnapshot& snapshot, QPrinter& printer) {
    // Declared before the layout changes, so that the layout is restored after the try block
    // whatever its outcome.
    const TPageLayoutKeeper layout(printer);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(PageMarginMm, PageMarginMm, PageMarginMm, PageMarginMm),
                           QPageLayout::Millimeter);
    try {
        TPageWriter writer(printer, snapshot.When);
        for (const TPrintGroup& group : PrintGroups(snapshot)) {
            writer.StartGroup(group.Title);
            for (const QString& line : group.Lines) writer.SongLine(line, group.Title);
        }
        writer.Finish();
    } catch (const std::exception& error) {
        return {false, false, {}, FailureText(QString::fromStdString(error.what()))};
    }
    // The output file name is empty for a paper printer and the PDF path when printing to a file.
    return {true, false, printer.outputFileName(), {}};
}

// True when there is no default printer, the case in which PrintToDefaultPrinter writes a PDF.
bool TAlbumPrint::DefaultPrinterIsFile() {
    return QPrinterInfo::defaultPrinter().isNull();
}

TPrintResult TAlbumPrint::PrintToDefaultPrinter(const TPrintSnapshot& snapshot) {
    const QPrinterInfo printerInfo = QPrinterInfo::defaultPrinter();
    if (!printerInfo.isNull()) {
        QPrinter printer(printerInfo, QPrinter::HighResolution);
        return PrintToPrinter(snapshot, printer);
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Letter size under the US measurement system of the system locale, otherwise A4.
    printer.setPageSize(QLocale().measurementSystem() == QLocale::ImperialUSSystem
                            ? QPageSize(QPageSize::Letter)
                            : QPageSize(QPageSize::A4));
    const QString path = AlbumPdfFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    printer.setOutputFileName(path);
    return PrintToPrinter(snapshot, printer);
}
