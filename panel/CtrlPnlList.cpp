// The control panel's number field and its list panel: the album's song list with its buttons and
// the lyric preview of the selected song.
#include <QDir>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStorageInfo>

#include "album/AlbumList.h"
#include "common/Pictures.h"
#include "common/Reg.h"
#include "common/Utils.h"
#include "common/Wait.h"
#include "karaoke/MidiKar.h"
#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "panel/PanelImage.h"
#include "panel/PrintAlbum.h"
#include "panel/StageView.h"
#include "show/ShowController.h"

using namespace panelmath;

namespace {

constexpr int EntryResultMs = 1500;

QString Tr(const char* text) {
    return TranslateText(QString::fromUtf8(text));
}

QString WholeDriveWarning(const QString& folder) {
    return Tr("A pasta indicada para a formação do álbum é todo o disco \"%1\". Isso fará com que "
              "o processamento para montagem do álbum demore mais do que o costumeiro, pois o "
              "programa irá percorrer todo o disco em busca de arquivos de karaokê.\n\n"
              "Sugerimos que você agrupe seus arquivos de música em uma pasta específica e que "
              "crie subpastas com categorias, tais como \"Nacionais\", \"Internacionais\", "
              "\"Infantis\" etc. Dessa forma, ao selecionar a pasta, todas as subpastas serão "
              "incluídas no álbum.\n\nDeseja prosseguir?")
        .arg(folder);
}

// The root, or a disk mounted there: scanning it means scanning the whole disk.
bool IsWholeDrive(const QString& folder) {
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const QStorageInfo storage(path);
    return path == QStringLiteral("/") ||
           (storage.isValid() && QDir::cleanPath(storage.rootPath()) == path);
}

}  // namespace

// ---- Creation ----

void TFrmControlPanel::CreateNumberEntry() {
    FNumberEdit = new QLineEdit(this);
    FNumberEdit->setObjectName(QStringLiteral("NumberEdit"));
    FNumberEdit->setGeometry(11, 65, 61, 18);
    FNumberEdit->setMaxLength(panel::NumberEditMaxLength);
    // Pasted text obeys the same rule as typed text.
    FNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FNumberEdit));
    FNumberEdit->setAlignment(Qt::AlignCenter);
    // Entered by a click or the keys that start an entry, never by the focus passing on.
    FNumberEdit->setFocusPolicy(Qt::ClickFocus);
    FNumberEdit->setFrame(false);
    QFont font(QStringLiteral("Courier New"));
    font.setBold(true);
    font.setPixelSize(14);
    FNumberEdit->setFont(font);
    FNumberEdit->setStyleSheet(QStringLiteral(
        "QLineEdit { color: rgb(175,223,224); background: transparent; border: none; "
        "selection-background-color: rgb(175,223,224); selection-color: black; }"));
    FNumberEdit->installEventFilter(this);
    connect(FNumberEdit, &QLineEdit::textChanged, this, &TFrmControlPanel::NumberEditChange);

    FListBtn = MakeButton(QStringLiteral("ListBtn"), QStringLiteral("panel-list-show"),
                          QRect(78, 64, 28, 20));
    FListBtn->OnMouseDown = [this](auto, auto) { FListBtn->ShowFace(TPanelImage::TFace::On); };
    FListBtn->OnMouseUp = [this](auto, auto) { FListBtn->ShowFace(TPanelImage::TFace::Off); };
    FListBtn->OnClick = [this] { ListBtnClick(); };
}

void TFrmControlPanel::CreateListPanel() {
    const auto button = [this](const char* name, const char* picture, int top) {
        TPanelImage* made = MakeButton(QString::fromLatin1(name), QString::fromLatin1(picture),
                                       QRect(490, top, 28, 24));
        made->OnMouseDown = [made](auto, auto) { made->ShowFace(TPanelImage::TFace::On); };
        made->OnMouseUp = [made](auto, auto) { made->ShowFace(TPanelImage::TFace::Off); };
        return made;
    };
    FScrUpBtn = button("ScrUpBtn", "panel-scroll-up", 104);
    FScrUpBtn->OnMouseDown = [this](auto, auto) {
        FScrUpBtn->ShowFace(TPanelImage::TFace::On);
        ScrollList(true);
    };
    FScrDnBtn = button("ScrDnBtn", "panel-scroll-down", 132);
    FScrDnBtn->OnMouseDown = [this](auto, auto) {
        FScrDnBtn->ShowFace(TPanelImage::TFace::On);
        ScrollList(false);
    };
    // Beside the help text's last line, which points at it.
    FOpenMusBtn = button("OpenMusBtn", "panel-folder", 170);
    FOpenMusBtn->OnClick = [this] { OpenMusBtnClick(); };
    FPrintBtn = button("PrintBtn", "panel-print", 234);
    FPrintBtn->OnClick = [this] { FPopupMenu1->PrintBtnClick(); };

    FMemo1 = new QPlainTextEdit(this);
    FMemo1->setObjectName(QStringLiteral("Memo1"));
    FMemo1->setGeometry(23, 228, 373, 36);
    FMemo1->setReadOnly(true);
    FMemo1->setFrameShape(QFrame::NoFrame);
    FMemo1->setFocusPolicy(Qt::NoFocus);
    FMemo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    FMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMemo1->document()->setDocumentMargin(1);
    // Two whole lines show at a time; the rest scrolls.
    QFont memoFont = FMusicListBox->font();
    memoFont.setPixelSize(12);
    FMemo1->setFont(memoFont);
    const int padding = std::max(0, (FMemo1->height() - 2 * QFontMetrics(memoFont).lineSpacing() -
                                     2 * int(FMemo1->document()->documentMargin())) /
                                        2);
    FMemo1->setStyleSheet(
        QStringLiteral(
            "QPlainTextEdit { color: rgb(175,223,224); background: black; padding: %1px 0; }"
            "QScrollBar:vertical { background: black; width: 8px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgb(175,223,224); border-radius: 3px; "
            "min-height: 10px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(padding));

    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    FLabelExt = MakeLabel(QStringLiteral("LabelExt"), {}, QRect(410, 229, 36, 16), left);
    FLabelTime = MakeLabel(QStringLiteral("LabelTime"), {}, QRect(410, 247, 66, 16), left);
    FErrorSign = new QLabel(this);
    FErrorSign->setObjectName(QStringLiteral("ErrorSign"));
    FErrorSign->setGeometry(456, 228, 18, 18);
    FErrorSign->setPixmap(
        QPixmap::fromImage(LoadPicture(QStringLiteral("panel-error-sign"), QSize(18, 18))));
    FErrorSign->hide();
}

// ---- The list panel ----

void TFrmControlPanel::SetClientHeight(int height) {
    setFixedSize(panel::Width, height);
    QRegion shape = FShape;
    if (height < panel::FullHeight) {
        // Folded, the panel's lower corners are rounded like its upper ones.
        QPainterPath folded;
        folded.addRoundedRect(QRectF(0, 0, panel::Width, height), 12, 12);
        shape &= QRegion(folded.toFillPolygon().toPolygon());
    }
    setMask(shape);
    const bool unfolded = height >= panel::FullHeight;
    if (!unfolded && FMusicListBox && FMusicListBox->hasFocus()) setFocus();
    for (QWidget* part :
         std::initializer_list<QWidget*>{FMusicListBox, FScrUpBtn, FScrDnBtn, FOpenMusBtn,
                                         FPrintBtn, FMemo1, FLabelExt, FLabelTime})
        if (part) part->setVisible(unfolded);
    if (FErrorSign && !unfolded) FErrorSign->hide();
}

void TFrmControlPanel::ShowListButtonFaces() {
    const QString picture =
        FListShown ? QStringLiteral("panel-list-hide") : QStringLiteral("panel-list-show");
    const QSize size = FListBtn->size();
    FListBtn->SetFaces(LoadPicture(picture + QStringLiteral("-off"), size),
                       LoadPicture(picture + QStringLiteral("-on"), size));
    FListBtn->ShowFace(TPanelImage::TFace::Off);
}

void TFrmControlPanel::ListBtnClick() {
    if (FListShown)
        HidePanel2();
    else
        ShowPanel2();
}

void TFrmControlPanel::ShowPanel2() {
    if (FListShown) return;
    FListShown = true;
    SetClientHeight(panel::FullHeight);
    ShowListButtonFaces();
    // Unfolded from the stage's keyboard, the list takes the keys that move through it.
    if (isVisible()) activateWindow();
    FMusicListBox->setFocus();
    FStage.ShowQueue();
    if (FMusicListBox->Loaded()) MusicListBoxClick();
}

// Without an album the list stays open: it tells how to choose a folder.
void TFrmControlPanel::HidePanel2() {
    if (!FListShown || !FMusicListBox->Loaded()) return;
    FListShown = false;
    SetClientHeight(panel::ShortHeight);
    ShowListButtonFaces();
    FStage.ShowQueue();
}

void TFrmControlPanel::ScrollList(bool up) {
    QKeyEvent page(QEvent::KeyPress, up ? Qt::Key_PageUp : Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(FMusicListBox, &page);
}

bool TFrmControlPanel::ConfirmWholeDrive(const QString& folder) {
    if (!IsWholeDrive(folder)) return true;
    return FStage.AskYesNo(QGuiApplication::applicationDisplayName(), WholeDriveWarning(folder),
                           true);
}

// The album folder setting changes only with an album built from the new folder: a refused or
// empty folder leaves the album, the song's folder and the setting (which printing reads) as
// they were. The album is built on a worker thread; the rest follows when it is done.
void TFrmControlPanel::OpenMusBtnClick() {
    // The list being printed is read to its end first; an album being built is built first.
    if (TAlbumPrint::Printing() || FMusicListBox->Building()) return;
    const QString chosen =
        FStage.ChooseFolder(Tr("Selecione a pasta que contém as músicas"), FStage.AlbumDir());
    if (chosen.isEmpty()) return;
    const QString folder = WithSlash(chosen);
    if (!ConfirmWholeDrive(folder)) return;
    TMidiKar& song = FShow.Song();
    const std::string previousFolder = song.AlbumFolder;
    song.AlbumFolder = folder.toStdString();
    FMusicListBox->BuildAlbum([this, folder, previousFolder](bool found) {
        if (!found) {
            FShow.Song().AlbumFolder = previousFolder;
            FStage.ShowMessage(Tr("Não existem músicas na pasta escolhida"));
            return;
        }
        FStage.SetAlbumDir(folder);
        SaveSettings([&folder] { TReg().WriteString("AlbumDir", folder); },
                     [this](const QString& text) { FStage.ShowMessage(text); });
        FShow.CancelAll();
        if (FMusicListBox->Loaded()) MusicListBoxClick();
    });
}

QString TFrmControlPanel::PreviewText() const {
    return FMemo1->toPlainText();
}

void TFrmControlPanel::MusicListBoxClick() {
    if (FMusicListBox->isVisible()) FMusicListBox->setFocus();
    if (FPreviewBusy) return;
    FPreviewBusy = true;
    FMemo1->clear();
    FLabelExt->clear();
    FLabelTime->clear();
    FErrorSign->hide();
    if (const TMusicInfoPtr info = FMusicListBox->SelectedInfo()) {
        const TPreview preview = PreviewSong(info->Folder, info->FileName);
        if (preview.LabelExt) {
            FLabelExt->setText(*preview.LabelExt);
            FLabelExt->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                         .arg(preview.LabelExtColor.name()));
        }
        if (preview.LabelTime) FLabelTime->setText(*preview.LabelTime);
        FErrorSign->setVisible(preview.ErrorSign && FListShown);
        const QStringList lines =
            preview.Text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        FMemo1->setPlainText(PackPreviewLines(lines).join(QLatin1Char('\n')));
        FMemo1->verticalScrollBar()->setValue(0);
    }
    FPreviewBusy = false;
}

// ---- Number entry ----

void TFrmControlPanel::StartNumberEntry() {
    raise();
    activateWindow();
    FNumberEdit->setFocus(Qt::OtherFocusReason);
    if (!FNumberEntryActive) NumberEditEnter();
}

void TFrmControlPanel::NumberEditEnter() {
    FNumberEntryActive = true;
    FNumberEdit->clear();
    NumLockOn();
}

void TFrmControlPanel::NumberEditExit() {
    FNumberEntryActive = false;
    NumLockRestore();
}

void TFrmControlPanel::NumberEditChange() {
    DisplayShortMsg(Tr("Reservando:%1").arg(FNumberEdit->text()), panel::ReservingMs);
}

bool TFrmControlPanel::NumberEditKeyPress(QChar key) {
    if (key == QChar(8)) return true;
    if (key < QLatin1Char('0') || key > QLatin1Char('9')) return false;
    return FNumberEdit->text().size() < panel::NumberEditMaxLength;
}

bool TFrmControlPanel::ExistMusicNumber(const QString& text) const {
    return !FMusicListBox->SongPathByNumber(text).isEmpty();
}

// Enter, Esc or "+" ends the entry. After "+" the field is ready for the next number at once, so
// that several songs are reserved in a row.
void TFrmControlPanel::EndNumberEntry(QChar key) {
    const QString text = FNumberEdit->text();
    LeaveNumberEntry();
    {
        // A number left in the field would look like one still being typed.
        const QSignalBlocker quiet(FNumberEdit);
        FNumberEdit->clear();
    }
    const QString result = ReserveTypedNumber(key, text);
    // Its emptying announces the next entry; the result stays on the display all the same.
    if (key == QLatin1Char('+') && !text.isEmpty()) StartNumberEntry();
    DisplayShortMsg(result, EntryResultMs);
}

QString TFrmControlPanel::ReserveTypedNumber(QChar key, const QString& text) {
    if (key == QChar(27)) return Tr("*Reserva Cancelada*");
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    if (isNumber && ExistMusicNumber(text)) {
        FShow.ReserveNumber(number);
        return Tr("* %1 Reservada *").arg(text);
    }
    if (!text.isEmpty()) return Tr("* %1 não existe! *").arg(text);
    return Tr("Operacão terminada");
}

void TFrmControlPanel::LeaveNumberEntry() {
    if (FMusicListBox->isVisible())
        FMusicListBox->setFocus();
    else
        setFocus();
    // Without a window in front the focus does not move, and the entry must end all the same.
    if (FNumberEntryActive) NumberEditExit();
}

bool TFrmControlPanel::NumberEditKeyEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!event->isAutoRepeat()) EndNumberEntry(QChar(13));
        return true;
    }
    if (key == Qt::Key_Escape) {
        EndNumberEntry(QChar(27));
        return true;
    }
    if (key == Qt::Key_Plus) {
        if (!event->isAutoRepeat()) EndNumberEntry(QLatin1Char('+'));
        return true;
    }
    // The keypad types digits here whatever Num Lock says.
    if (const int digit = KeypadDigit(key, event->modifiers()); digit >= 0) {
        const QChar character = QChar(u'0' + digit);
        if (NumberEditKeyPress(character)) FNumberEdit->insert(QString(character));
        return true;
    }
    if (FormKeyDown(event)) return true;
    const QString text = event->text();
    if (text.isEmpty() || !text.front().isPrint()) return false;
    return !NumberEditKeyPress(text.front());
}
