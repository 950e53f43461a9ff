#include "panel/CtrlPnl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "album/AlbumList.h"
#include "app/Main.h"
#include "app/Reg.h"
#include "app/Utils.h"
#include "app/Wait.h"
#include "karaoke/MidiKar.h"
#include "panel/OptionsMenu.h"
#include "panel/PrintAlbum.h"

namespace {

const QColor AccentColor(175, 223, 224);
const QSize PanelSize(300, 56);

}  // namespace

TFrmControlPanel::TFrmControlPanel(TVocalioMain& main)
    : QWidget(&main, Qt::Window | Qt::FramelessWindowHint), FMain(main) {
    setObjectName(QStringLiteral("FrmControlPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(PanelSize);
    // Shaped, so that the corners are the stage's even without a compositing desktop.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 12, 12);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    const QRect stage = main.geometry();
    move(stage.left() + 20, stage.top() + 20);

    FDisplayLbl = new QLabel(this);
    FDisplayLbl->setObjectName(QStringLiteral("DisplayLbl"));
    QFont font(QStringLiteral("Courier New"));
    font.setBold(true);
    font.setPixelSize(14);
    FDisplayLbl->setFont(font);
    FDisplayLbl->setStyleSheet(QStringLiteral("color: rgb(175,223,224); background: black;"));
    FDisplayLbl->setGeometry(12, 18, PanelSize.width() - 24, 20);
    FShortMsgTimer = new QTimer(this);
    connect(FShortMsgTimer, &QTimer::timeout, this, &TFrmControlPanel::ShortMsgTimerTimer);
    ResetDisplayText();

    FPopupMenu1 = new TOptionsMenu(main, *this);
    FPopupMenu1->PrepareMidiOutput();

    FMusicListBox = new TMusicListBox(this);
    FMusicListBox->hide();
    FMusicListBox->SetKaraokeSong(&main.Song());
    TAlbumHooks& hooks = FMusicListBox->Album().Hooks;
    hooks.ProcessMessages = PumpOneMessage;
    hooks.ShowWaitMessage = [](const std::string& text) {
        ShowWaitMessage(QString::fromStdString(text));
    };
    hooks.CloseWaitMessage = CloseWaitMessage;
    hooks.ShowMessage = [](const std::string& text) {
        QMessageBox::information(nullptr, QGuiApplication::applicationDisplayName(),
                                 QString::fromStdString(text));
    };
    hooks.ShowShortMessage = [this](const std::string& text, int ms) {
        DisplayShortMsg(QString::fromStdString(text), ms);
    };
    FMusicListBox->BuildAlbum();

    FPopupMenu1->PrepareInstallItems(main.Settings().FirstTime);
    FPopupMenu1->SelectStoredDifficulty(main.Settings().DifficultyLevel);
}

TFrmControlPanel::~TFrmControlPanel() = default;

void TFrmControlPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, QColor(0x1B, 0x2A, 0x5A));
    face.setColorAt(1, QColor(0x0B, 0x10, 0x30));
    painter.setBrush(face);
    painter.setPen(QPen(AccentColor, 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

void TFrmControlPanel::ReserveFile(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    TMusicInfo entry;
    entry.Folder = path.left(cut + 1).toStdString();
    entry.FileName = path.mid(cut + 1).toStdString();
    FMain.Queue.push_back(std::move(entry));
}

void TFrmControlPanel::PlayMusicInfo(const TMusicInfo& info) {
    FMusicListBox->PlayMusicInfo(info);
}

bool TFrmControlPanel::ScoringOn() const {
    return FPopupMenu1->ScoringOn();
}

void TFrmControlPanel::ResumeSong() {
    StartMicrophone();
    if (!FMain.LyricTimerEnabled()) FMain.SetLyricTimerEnabled(true);
    FMain.Song().Play();
}

void TFrmControlPanel::StartMicrophone() {
    if (FMain.Song().MelodyTrack != -1 && ScoringOn() && FMain.Microphone())
        FMain.Microphone()->Start(true);
}

void TFrmControlPanel::StopMicrophone() {
    if (FMain.Song().MelodyTrack != -1 && ScoringOn() && FMain.Microphone())
        FMain.Microphone()->Stop();
}

void TFrmControlPanel::OnMusicStart() {
    FMain.Loop().PendingSyllable = 0;
    PumpOneMessage();
    StartMicrophone();
    FMain.Song().SetTranspose(FKeyShift);
    FMain.Espere();
}

bool TFrmControlPanel::BrokenOffEarly() const {
    TMidiKar& song = FMain.Song();
    const TLyric* lyric = song.Lyric();
    return !song.Player().EndOfSong() && lyric && lyric->Index <= 2 * (lyric->Count() / 3);
}

void TFrmControlPanel::OnMusicStop() {
    TMidiKar& song = FMain.Song();
    const bool brokenOffEarly = BrokenOffEarly();
    if (TLyric* lyric = song.Lyric()) {
        lyric->ClearAll();
        lyric->ResetIndex();
    }
    StopMicrophone();
    ResetDisplayText();
    FKeyShift = 0;
    song.SetTranspose(0);
    song.Player().SetTempoPercent(100);
    if (brokenOffEarly) return;
    if (song.MelodyTrack != -1 && ScoringOn())
        FMain.ExibeScore();
    else if (!FMain.Queue.empty())
        FMain.PlayNextReserved();
}

void TFrmControlPanel::OnMusicPause() {
    PumpOneMessage();
    StopMicrophone();
}

void TFrmControlPanel::OnMusicRewind() {}

void TFrmControlPanel::DrawBorder() {
    QPainter painter(&FMain.StageBitmap());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AccentColor, 2));
    painter.drawRoundedRect(QRectF(FMain.StageBitmap().rect()).adjusted(2, 2, -2, -2), 14, 14);
}

void TFrmControlPanel::PowerBtnClicked() {
    // The song list being printed is read to its end first.
    if (TAlbumPrint::Printing()) return;
    PumpOneMessage();
    FMain.Song().Stop();
    PumpOneMessage();
    FMain.close();
}

void TFrmControlPanel::FormKeyDown(QKeyEvent* event) {
    TMidiKar& song = FMain.Song();
    switch (event->key()) {
        case Qt::Key_Escape:
            if (song.State() >= 2) song.Stop();
            break;
        case Qt::Key_Left:
            if (song.State() != 0) song.Rewind();
            break;
        case Qt::Key_Right:
            if (event->modifiers().testFlag(Qt::ControlModifier) || song.State() == 0) {
                FMain.PlayNextReserved();
            } else if (song.State() == 1) {
                ResumeSong();
            }
            break;
        default:
            break;
    }
}

void TFrmControlPanel::FormKeyUp(QKeyEvent*) {}

void TFrmControlPanel::TVModeKeyDown(QKeyEvent* event) {
    TMidiKar& song = FMain.Song();
    switch (event->key()) {
        case Qt::Key_Space:
            if (song.State() == 1) {
                ResumeSong();
            } else if (song.State() >= 2) {
                song.Pause();
            }
            break;
        case Qt::Key_Left:
            if (song.State() != 0) song.Rewind();
            break;
        case Qt::Key_Right:
            if (!FMain.Queue.empty()) FMain.PlayNextReserved();
            break;
        case Qt::Key_Period:
            if (song.State() != 0) song.Stop();
            break;
        default:
            break;
    }
}

void TFrmControlPanel::DisplayShortMsg(const QString& text, int ms) {
    FDisplayLbl->setAlignment(Qt::AlignCenter);
    FDisplayLbl->setText(text);
    FShortMsgTimer->start(ms);
}

void TFrmControlPanel::CancelShortMsgDisplay() {
    FShortMsgTimer->stop();
    ShortMsgTimerTimer();
}

void TFrmControlPanel::ShortMsgTimerTimer() {
    FShortMsgTimer->stop();
    ResetDisplayText();
}

void TFrmControlPanel::ResetDisplayText() {
    FDisplayLbl->setAlignment(Qt::AlignCenter);
    FDisplayLbl->setText(QString::fromLatin1(IdleText));
}
