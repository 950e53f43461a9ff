#include "album/AlbumList.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "album/KaraokeSong.h"

// The lines of the list: the help text until an album is loaded, then the album's songs. It
// shows its own copy of the album's songs, so that it can follow an update row by row (and a view
// keeps its selection and the songs in sight).
class TMusicListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        if (!FShown) return static_cast<int>(TMusicListBox::HelpLines().size());
        return static_cast<int>(FMapped ? FRows.size() : FShown->Count());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        if (!FShown) return TMusicListBox::HelpLines()[index.row()];
        const uint32_t song = SongAt(index.row());
        return QString::fromStdString(DisplayNumber(FShown->SixDigits(song))) + " - " +
               QString::fromStdString(FShown->Title(song));
    }
    TMusicInfoPtr InfoAt(int row) const {
        if (!FShown || row < 0 || row >= rowCount()) return nullptr;
        return std::make_shared<TMusicInfo>(FShown->Info(SongAt(row)));
    }

    // Shows the album's songs now (null: the help text).
    void Show(const TAlbumCataloguePtr& songs) {
        beginResetModel();
        FShown = songs;
        FMapped = false;
        FRows.clear();
        endResetModel();
    }

    // Shows an update of the songs shown: the rows of the songs gone are removed and those of the
    // songs come are inserted, so that the others keep their rows' identity. False (and nothing
    // shown) when the update is no such change of them.
    bool Follow(const TAlbumCataloguePtr& songs, const TAlbumChange& change) {
        const TAlbumCatalogue& before = *FShown;
        const TAlbumCatalogue& after = *songs;
        if (change.Before != FShown || change.SameAs.size() != after.Count()) return false;
        std::vector<uint32_t> rowBefore(before.Count());
        for (uint32_t row = 0; row < before.Count(); ++row) rowBefore[before.ByTitle[row]] = row;
        std::vector<bool> kept(before.Count(), false);
        std::vector<uint32_t> keptRows;  // the rows before of the songs kept, in the order after
        for (const uint32_t song : after.ByTitle)
            if (const uint32_t same = change.SameAs[song]; same != TAlbumChange::NoSong) {
                kept[same] = true;
                keptRows.push_back(rowBefore[same]);
            }
        if (!std::is_sorted(keptRows.begin(), keptRows.end())) return false;

        FRows = before.ByTitle;
        FMapped = true;
        for (uint32_t row = before.Count(); row-- > 0;) {  // from the end: rows stay valid
            if (kept[before.ByTitle[row]]) continue;
            uint32_t first = row;
            while (first > 0 && !kept[before.ByTitle[first - 1]]) --first;
            beginRemoveRows({}, int(first), int(row));
            FRows.erase(FRows.begin() + first, FRows.begin() + row + 1);
            endRemoveRows();
            row = first;
        }
        // The same songs, now as the album after names them.
        FShown = songs;
        FRows.clear();
        for (const uint32_t song : after.ByTitle)
            if (change.SameAs[song] != TAlbumChange::NoSong) FRows.push_back(song);
        for (uint32_t row = 0; row < after.Count(); ++row) {
            if (change.SameAs[after.ByTitle[row]] != TAlbumChange::NoSong) continue;
            uint32_t end = row;
            while (end < after.Count() && change.SameAs[after.ByTitle[end]] == TAlbumChange::NoSong)
                ++end;
            beginInsertRows({}, int(row), int(end) - 1);
            FRows.insert(FRows.begin() + row, after.ByTitle.begin() + row,
                         after.ByTitle.begin() + end);
            endInsertRows();
            row = end - 1;
        }
        FMapped = false;
        FRows.clear();
        if (after.Count() > 0) emit dataChanged(index(0), index(int(after.Count()) - 1));
        return true;
    }

  private:
    uint32_t SongAt(int row) const {
        return FMapped ? FRows[static_cast<size_t>(row)]
                       : FShown->ByTitle[static_cast<size_t>(row)];
    }

    TAlbumCataloguePtr FShown;
    // While an update is shown row by row: the songs of the rows, in FShown.
    bool FMapped = false;
    std::vector<uint32_t> FRows;
};

namespace {

// Draws each line itself: the list's own colours, whatever the desktop theme.
class TMusicListDelegate : public QStyledItemDelegate {
  public:
    explicit TMusicListDelegate(TMusicListBox* list) : QStyledItemDelegate(list), List(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool highlighted =
            List->Loaded() && (option.state & (QStyle::State_Selected | QStyle::State_HasFocus));
        const QColor back = highlighted ? List->TextColor() : List->BackColor();
        const QColor text = highlighted ? List->BackColor() : List->TextColor();
        painter->save();
        painter->setClipRect(option.rect);
        painter->fillRect(option.rect, back);
        painter->setPen(text);
        painter->setFont(List->font());
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          List->DrawnText(index.row()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), TMusicListBox::LineHeight};
    }

  private:
    TMusicListBox* List;
};

struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

TMusicListBox::TMusicListBox(QWidget* parent, QColor backColor, QColor textColor)
    : QListView(parent),
      FBackColor(backColor),
      FTextColor(textColor),
      FModel(new TMusicListModel(this)),
      FUpdater(std::make_unique<TAlbumUpdater>(FAlbum)) {
    setModel(FModel);
    setItemDelegate(new TMusicListDelegate(this));
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the panel has its own scroll buttons
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(NoFrame);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, FBackColor);
    colours.setColor(QPalette::Text, FTextColor);
    setPalette(colours);
    setAutoFillBackground(true);
    QFont listFont("MS Sans Serif");
    listFont.setPixelSize(13);
    setFont(listFont);
    setGeometry(28, 110, 445, 100);

    FAlbum.Hooks.AlbumChanged = [this](const TAlbumChange& change) { ShowChange(change); };
    FAlbum.Hooks.ShowMessage = [this](const std::string& text) {
        QMessageBox::warning(window(), QStringLiteral("Vocalio"), QString::fromStdString(text));
    };
}

TMusicListBox::~TMusicListBox() = default;

void TMusicListBox::SetKaraokeSong(TMidiKar* song) {
    FSong = song ? std::make_unique<TKaraokeAlbumSong>(*song) : nullptr;
    FAlbum.Song = FSong.get();
}

bool TMusicListBox::BuildAlbum(std::function<void(bool)> done) {
    const std::string folder = FAlbum.Song ? FAlbum.Song->AlbumFolder() : FAlbum.AlbumFolder();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool started = FUpdater->Build(folder, [this, done = std::move(done)](bool found) {
        QApplication::restoreOverrideCursor();
        if (FModel->rowCount() > 0) setCurrentIndex(FModel->index(0));
        if (done) done(found);
    });
    if (!started) QApplication::restoreOverrideCursor();
    return started;
}

bool TMusicListBox::Building() const {
    return FUpdater->Building();
}

// An update made while following the folder moves only the rows of the songs that came or went:
// the selected song stays selected, and the song at the top of the list stays there.
void TMusicListBox::ShowChange(const TAlbumChange& change) {
    const TAlbumCataloguePtr songs = Loaded() ? FAlbum.Catalogue() : nullptr;
    const QPersistentModelIndex top = indexAt(QPoint(1, 1));
    if (change.Followed && songs && FModel->Follow(songs, change)) {
        if (top.isValid()) scrollTo(top, PositionAtTop);
    } else {
        FModel->Show(songs);
    }
    emit AlbumShown();
}

bool TMusicListBox::BuildFromFolder(const QString& folder, const QStringList& extensions) {
    TWaitCursor wait;
    std::vector<std::string> list;
    for (const QString& extension : extensions) list.push_back(extension.toStdString());
    return FAlbum.BuildFromFolder(NativePath(folder), list);
}

TMusicInfoPtr TMusicListBox::FindByNumber(const QString& number) const {
    return FAlbum.FindByNumber(number.toStdString());
}

QString TMusicListBox::SongPathByNumber(const QString& number) const {
    return QFile::decodeName(
        QByteArray::fromStdString(FAlbum.SongPathByNumber(number.toStdString())));
}

void TMusicListBox::PlaySongFile(const QString& path) {
    FAlbum.PlaySongFile(NativePath(path));
}

TMusicInfoPtr TMusicListBox::SelectedInfo() const {
    return currentIndex().isValid() ? FModel->InfoAt(currentIndex().row()) : nullptr;
}

void TMusicListBox::ReserveSelected() {
    if (TMusicInfoPtr info = SelectedInfo(); info && OnReserve) OnReserve(info);
}

void TMusicListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    ReserveSelected();
}

QString TMusicListBox::DrawnText(int row) const {
    const QString text = FModel->data(FModel->index(row), Qt::DisplayRole).toString();
    if (!Loaded()) return text;
    return FitLine(text, QFontMetrics(font()), width() - 30);
}

QString TMusicListBox::FitLine(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    if (metrics.horizontalAdvance(text) <= maxWidth) return text;
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut) >= maxWidth) {
        cut.chop(cut.size() >= 2 && cut.back().isLowSurrogate() ? 2 : 1);
    }
    return cut + "...";
}

const QStringList& TMusicListBox::HelpLines() {
    static const QStringList lines = {
        QStringLiteral("Você precisa selecionar uma pasta que contenha músicas para"),
        QStringLiteral("formar um álbum."),
        QStringLiteral("O álbum criado conterá todas as músicas da pasta (e subpastas),"),
        QStringLiteral("com uma numeração única, por álbum."),
        QStringLiteral("Selecione a pasta pelo botão ao lado ->"),
    };
    return lines;
}
