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
// shows its own copy of the album's songs, so that it can follow an update row by row.
class TMusicListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        return static_cast<int>(FShown ? FShown->Count() : TMusicListBox::HelpLines().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        if (!FShown) return TMusicListBox::HelpLines()[index.row()];
        const uint32_t song = FShown->ByTitle[static_cast<size_t>(index.row())];
        return QString::fromStdString(DisplayNumber(FShown->SixDigits(song))) + " - " +
               QString::fromStdString(FShown->Title(song));
    }
    // Shows the album's songs now (null: the help text).
    void Show(const TAlbumCataloguePtr& songs) {
        beginResetModel();
        FShown = songs;
        endResetModel();
    }

  private:
    TAlbumCataloguePtr FShown;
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
      FModel(new TMusicListModel(this)) {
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

    FAlbum.Hooks.AlbumChanged = [this](const TAlbumCataloguePtr&, bool) {
        FModel->Show(FAlbum.Loaded() ? FAlbum.Catalogue() : nullptr);
    };
    FAlbum.Hooks.ShowMessage = [this](const std::string& text) {
        QMessageBox::warning(window(), QStringLiteral("Vocalio"), QString::fromStdString(text));
    };
}

TMusicListBox::~TMusicListBox() = default;

void TMusicListBox::SetKaraokeSong(TMidiKar* song) {
    FSong = song ? std::make_unique<TKaraokeAlbumSong>(*song) : nullptr;
    FAlbum.Song = FSong.get();
}

bool TMusicListBox::BuildAlbum() {
    TWaitCursor wait;
    const std::string folder = FAlbum.Song ? FAlbum.Song->AlbumFolder() : FAlbum.AlbumFolder();
    const bool built = FAlbum.BuildFromFolder(folder, TAlbum::SongExtensions());
    if (FModel->rowCount() > 0) setCurrentIndex(FModel->index(0));
    return built;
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
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    if (!Loaded() || row < 0 || static_cast<size_t>(row) >= FAlbum.Count()) return nullptr;
    return std::make_shared<TMusicInfo>(FAlbum.Entry(static_cast<size_t>(row)));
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
