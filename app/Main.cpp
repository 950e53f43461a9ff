/*
 * Builds and runs the stage window. FormCreate reads the settings, picks the screens and makes the
 * show controller, control panel, phone remote, microphone, performance loop and pitch guide, in
 * that order, then reserves the command line's songs. The show controller's signals drive the
 * lyric timer, the pause label, the score windows and the queue pictures, while the performance
 * loop calls back through the stage interface for the cue light and the timers. FormClose, reached
 * from the close event or the destructor, sets FDestroying first, and most handlers check it so
 * that nothing runs on a show that has ended. Queue pictures and the panel go by deleteLater,
 * since the event in progress may be theirs.
 */
#include "app/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <exception>
#include <iostream>

#include "album/AlbumList.h"
#include "app/FrstUnit.h"
#include "app/PitchGuide.h"
#include "app/ScreenSaver.h"
#include "common/Background.h"
#include "common/JpegImage.h"
#include "common/Pictures.h"
#include "common/Utils.h"
#include "common/Wait.h"
#include "karaoke/MelodyNotes.h"
#include "karaoke/MidiKar.h"
#include "midi/ThdTimer.h"
#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "remote/PhoneRemote.h"
#include "remote/RoomBadge.h"
#include "remote/ShowDesk.h"
#include "scoring/Detalhes.h"
#include "scoring/ImageButton.h"
#include "scoring/MicSettings.h"

namespace {

constexpr int QueueSlots = 10;
// With more songs than this, the ninth picture stands for the rest and has no menu: for a queue of
// 12, pictures 0 to 7 show songs and picture 8 reads "+3...".
constexpr int QueueShown = 9;
// Horizontal pitch of the queue pictures in pixels: picture i sits at origin.x + 6 + i * 53, so
// picture 2 is 112 pixels right of the origin.
constexpr int QueueStep = 53;
const QSize CueLightSize(96, 32);
const QSize CDSize(45, 42);
const QSize DrawerSize(59, 64);
const QSize ButtonSize(16, 14);
const QSize GaugeSize(545, 45);
const QSize QueueMenuPictureSize(16, 16);
// Time each drawer frame is shown while it slides; with a 64-row drawer one slide takes about 64 *
// 5 = 320 ms, plus the longer pauses set in DrawerAnimation.
constexpr int DrawerStepMs = 5;

const char* const ShiftMessage =
    "Você pressionou a tecla [Shift] durante a inicialização do programa.\r\rTodos os diálogos "
    "opcionais do programa serão reexibidos. (Somente confirme aqueles necessários)";
const char* const ColorDepthMessage =
    "Esta aplicação requer mais cores para ser executada\r\rSeu equipamento está configurado para "
    "apenas %1  cores. Certifique-se de alterar a configuração de vídeo de seu equipamento para "
    "high color (16 bits) ou superior, através do seu painel de controle";
const char* const BackgroundErrorMessage =
    "Houve erro ao carregar a imagem: \r\r%1\r\rO arquivo não está disponível.\rA imagem padrão do "
    "programa será utilizada.";
const char* const DefaultImageResource = ":/images/IMAGE.jpg";

// The song list control's queue menu colours: the accent colour, black when selected.
const char* const QueueMenuStyle =
    "QMenu { background: rgb(175,223,224); font-family: Arial; font-weight: bold; }"
    "QMenu::item { color: black; padding: 2px 8px 2px 8px; background: rgb(175,223,224); }"
    "QMenu::item:selected { background: black; color: rgb(175,223,224); }"
    "QMenu::item:disabled { color: rgb(192,192,192); }"
    "QMenu::separator { height: 2px; background: black; margin: 4px 2px; }";

// The CD picture with its text: as large as five digits fit, at the bottom, black with an outline
// in the accent colour.
QImage QueuePicture(const QImage& cd, const QString& text) {
    QImage face = cd;
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    // Grows the pixel size from 1 and stops at the first size where "00000" is at least as wide as
    // the picture. For a picture of width 0 the loop stops at size 1.
    for (int height = 1;; ++height) {
        font.setPixelSize(height);
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("00000")) >= face.width()) break;
    }
    QPainter painter(&face);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Centred on the text's own width; text wider than the picture gives a negative x and is cut
    // on both sides.
    const int x = (face.width() - metrics.horizontalAdvance(text)) / 2;
    // Puts the top of the text's line box at height - fontHeight + 2, so the text sits at the
    // bottom edge and the line box runs 2 pixels past it.
    const int y = face.height() - metrics.height() + 2 + metrics.ascent();
    painter.setPen(AccentColor);
    // Four copies shifted one pixel diagonally in the accent colour, with the black text drawn
    // over them, make the outline.
    for (const QPoint offset : {QPoint(-1, -1), QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)})
        painter.drawText(QPoint(x, y) + offset, text);
    painter.setPen(Qt::black);
    painter.drawText(x, y, text);
    return face;
}

}  // namespace

TMusicInList::TMusicInList(QWidget* owner, bool hasMenu, const TMusicInfo& entry, int overflowCount,
                           const QImage& picture, int index)
    : QLabel(owner), Index(index), Entry(entry), HasMenu(hasMenu) {
    setObjectName(QStringLiteral("Music_%1").arg(index));
    hide();
    // An overflow picture shows "+N..." instead of the song's number and gets no tooltip.
    Text = overflowCount != 0 ? QStringLiteral("+%1...").arg(overflowCount)
                              : QString::fromStdString(entry.Number);
    FileName = QString::fromStdString(entry.FileName);
    // The tooltip is the file name without its last extension and with underscores turned into
    // spaces, so "My_Song.kar" gives "My Song". A name such as ".kar" leaves nothing, and the
    // folder is shown instead.
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    QString hint = UnderscoresToSpaces(dot < 0 ? FileName : FileName.left(dot));
    if (hint.isEmpty()) hint = QString::fromStdString(entry.Folder);
    if (overflowCount == 0) setToolTip(hint);
    const QImage face = QueuePicture(picture, Text);
    setPixmap(QPixmap::fromImage(face));
    setFixedSize(face.size());
    if (HasMenu) setCursor(Qt::PointingHandCursor);
    show();
}

void TMusicInList::mousePressEvent(QMouseEvent* event) {
    // Pictures made without OnClick (the overflow one) and clicks with other buttons are ignored.
    if (event->button() != Qt::LeftButton || !OnClick) return;
    // The click is handled once this event is over: the menu it opens runs events, and the queue
    // may be redrawn meanwhile, which replaces this picture.
    QMetaObject::invokeMethod(
        parentWidget(),
        [picture = QPointer<TMusicInList>(this)] {
            // The QPointer is null if a refresh deleted this picture before the queued call ran,
            // and then the click is dropped.
            if (picture) picture->OnClick(picture);
        },
        Qt::QueuedConnection);
}

TVocalioMain::TVocalioMain(const QStringList& songs, TStageServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), FServices(std::move(services)) {
    setObjectName(QStringLiteral("TVocalioMain"));
    FormCreate(songs);
}

TVocalioMain::~TVocalioMain() {
    // Does nothing when closeEvent already ran FormClose.
    FormClose();
    // Going now, the windows that follow the show go before it.
    delete FClosedPanel.data();
}

void TVocalioMain::FormCreate(const QStringList& songs) {
    FLyricTimer = new TThreadedTimer(this);
    FLyricTimer->setObjectName(QStringLiteral("LyricTimer"));
    FLyricTimer->SetInterval(TPerformanceLoop::LyricTimerInterval);
    FLyricTimer->SetThreadPriority(QThread::TimeCriticalPriority);
    FLyricTimer->OnTimer = [this] { LyricTimerTimer(); };
    // The labels and timers made here must exist before the show is built; FormClose stops every
    // one of these timers.
    CreateTVLabels();
    CreateQueueMenu();

    FScreenSaver = std::make_unique<TScreenSaverInhibitor>();
    FSettings = LoadMainSettings();
    if (!FSettings.SettingsError.isEmpty()) ShowMessage(FSettings.SettingsError);
    FSlideShow.SetImageDir(FSettings.ImageDir);
    TMicrophoneServices& mic = FServices.Microphone;
    mic.AutoAdjustMixer = FSettings.AutoAdjustMixer;
    // Holding Shift at start shows all optional dialogs again, but only outside TV mode; TV mode
    // hides the mouse cursor over the stage.
    if (!FSettings.TVMode) {
        mic.ShowAllOptionalDialogs =
            QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    } else {
        setCursor(Qt::BlankCursor);
    }
    // "Não exibir mais este erro", once ticked, holds for the next runs.
    const TMicrophoneServices stored =
        MicrophoneServicesFromSettings(mic.AutoAdjustMixer, mic.ShowAllOptionalDialogs);
    if (!mic.ReadMicErrorDlg) mic.ReadMicErrorDlg = stored.ReadMicErrorDlg;
    if (!mic.WriteMicErrorDlg) mic.WriteMicErrorDlg = stored.WriteMicErrorDlg;
    if (mic.ShowAllOptionalDialogs) ShowMessage(TranslateText(ShiftMessage));

    // At 8 bits or fewer the window refuses to start, and the message names 2^depth colours (256
    // for depth 8). Holding Alt goes on anyway. A refused start returns before any screen, show or
    // panel is made.
    if (const int depth = ColorDepth(); depth <= 8) {
        ShowMessage(TranslateText(ColorDepthMessage).arg(IntPower(2, depth)));
        if (!QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)) {
            FStartRefused = true;
            return;
        }
    }

    FScreens = FServices.Screens;
    // A screen list given in the services is used as it is; otherwise one for the system is made
    // and owned here.
    if (FScreens == nullptr) {
        FSystemScreens = std::make_unique<TSystemScreens>();
        FScreens = FSystemScreens.get();
    }
    FStageScreenSetting = LoadStageScreenSetting();
    ChooseScreens();
    // Without any stage screen, the window takes 1024x768 at the origin until a screen appears.
    const QRect work = FStageScreen ? FStageScreen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (FStageScreen) setScreen(FStageScreen);
    setGeometry(work);
    // The stage bitmap always matches the window's size; StageSizeChanged remakes it whenever that
    // differs.
    FStageBitmap = QImage(work.size(), QImage::Format_RGB32);
    FStageBitmap.fill(Qt::black);

    TShowSetup setup;
    setup.StageBitmap = &FStageBitmap;
    setup.LyricFont = LoadLyricFont();
    // The show repaints only the rectangle it drew into.
    setup.Invalidate = [this](const QRect& r) { update(r); };
    setup.OutputPort = FSettings.OutputPortNo;
    setup.SongClock = FServices.SongClock;
    setup.MakeSongTimer = FServices.MakeSongTimer;
    FShow = std::make_unique<TShowController>(setup);
    Song().AlbumFolder = FSettings.AlbumDir.toStdString();
    FollowTheShow();

    // A single space in the setting means the built-in picture. A picture file that fails to load
    // is replaced by the built-in one, and the space is saved, so the next run does not try the
    // file again.
    if (FSettings.BackgroundImageFile == QLatin1String(" ")) {
        LoadBackgroundImage(false, DefaultImageResource);
    } else {
        try {
            LoadBackgroundImage(true, FSettings.BackgroundImageFile);
        } catch (const std::exception&) {
            ShowMessage(TranslateText(BackgroundErrorMessage).arg(FSettings.BackgroundImageFile));
            LoadBackgroundImage(false, DefaultImageResource);
            FSettings.BackgroundImageFile = QStringLiteral(" ");
            SaveSettings(
                [] {
                    TReg().WriteString(QStringLiteral("BackgroundImageFile"), QStringLiteral(" "));
                },
                [this](const QString& text) { ShowMessage(text); });
        }
    }

    // Order matters here. The cue light and buttons must exist before PlaceStageChildren moves
    // them, the panel before PlaceControlPanel, and the panel again before CreatePhoneRemote,
    // which reaches its list box and options menu.
    CreateCueLight();
    CreateButtons();
    PlaceStageChildren();
    if (!FPanel) CreateControlPanel();
    PlaceControlPanel();
    CreatePhoneRemote();

    // FServices.Microphone is moved into the microphone here; after this line FServices no longer
    // holds those services.
    FMicrophone = new TMicrophone(this, 1024, 8000, 16, std::move(FServices.Microphone));
    IPerformanceStage& stage = *this;
    // The loop drives the song through the stage interface, calling back for the cue light, the
    // timers and the microphone delay.
    FLoop = std::make_unique<TPerformanceLoop>(Song(), FMicrophone, stage);
    FLoop->MidiLatency = TReg().ReadInteger(QStringLiteral("MidiLatency"), 0);
    // Made last, since its host functions reach the microphone and the room badge.
    CreatePitchGuide();

    if (!FSettings.TVMode) FPanel->show();
    setAcceptDrops(true);
    connect(FScreens, &TScreenList::Changed, this, &TVocalioMain::PlaceWindows);

    QStringList files;
    // Only paths that name existing files are reserved, and playback starts only if at least one
    // was taken.
    for (const QString& path : songs)
        if (QFileInfo(path).isFile()) files.append(path);
    if (FShow->ReserveFiles(files) > 0) FShow->PlayNext();
}

void TVocalioMain::FollowTheShow() {
    TShowController& show = *FShow;
    show.Interlude = [this](const std::optional<TMusicInfo>& next, std::function<void()> done) {
        // The drawer plays only outside TV mode, with the service allowing it, a panel and a
        // visible stage. Otherwise done runs at once, so the show is never left waiting.
        if (!FSettings.TVMode && FServices.DrawerAnimation && FPanel && isVisible())
            DrawerAnimation(next, std::move(done));
        else
            done();
    };
    connect(&show, &TShowController::SongStarted, this, &TVocalioMain::KaraokePlay);
    connect(&show, &TShowController::SongPaused, this, &TVocalioMain::KaraokePause);
    connect(&show, &TShowController::SongResumed, this, [this] { ShowPauseLabel(false); });
    connect(&show, &TShowController::SongRewound, this, &TVocalioMain::KaraokeRewind);
    connect(&show, &TShowController::SongStopped, this, &TVocalioMain::KaraokeStop);
    connect(&show, &TShowController::ScoreDue, this, &TVocalioMain::ExibeScore);
    connect(&show, &TShowController::QueueChanged, this, &TVocalioMain::RefreshQueueDisplay);
    connect(&show, &TShowController::Message, this, &TVocalioMain::ShowMessage);
}

void TVocalioMain::CreateControlPanel() {
    // FSemaforo is hidden in TV mode, so CreateCueLight must have run before this.
    FPanel = new TFrmControlPanel(*FShow, *this, FSettings.FirstTime, FSettings.DifficultyLevel);
    if (FSettings.TVMode) {
        FPanel->hide();
        FSemaforo->hide();
    }
}

// Screens

void TVocalioMain::ChooseScreens() {
    // Screens and entries are read together and share indexes, so the index chosen among the
    // entries picks the screen.
    const QList<QScreen*> screens = FScreens->Screens();
    const std::vector<TScreenEntry> entries = FScreens->Entries();
    const int stage = ::StageScreenIndex(entries, FStageScreenSetting);
    // The previous stage and panel screens stay as they were.
    if (stage < 0) return;  // no screen at all: the windows wait where they are for one
    FStageScreen = screens[stage];
    FPanelScreen = screens[PanelScreenIndex(entries, stage, FStageScreenSetting.Chosen())];
}

bool TVocalioMain::PanelApart() const {
    // True only outside TV mode, with a panel and both screens known and different.
    return !FSettings.TVMode && FPanel && FPanelScreen && FStageScreen &&
           FPanelScreen != FStageScreen;
}

// A screen came or went, or the host chose one: the stage goes to its screen (its size following
// it there) and the panel to its own; the keys stay with the panel when the two stand apart.
void TVocalioMain::PlaceWindows() {
    if (FDestroying) return;
    QWidget* const active = QApplication::activeWindow();
    // Taken before the windows move, since moving them may change which window is active.
    const bool hadFocus = active != nullptr && (active == this || active == FPanel);
    ChooseScreens();
    if (!FStageScreen) return;
    // A stage on its own screen does not take the keys from the panel when it is shown.
    setAttribute(Qt::WA_ShowWithoutActivating, PanelApart());
    PlaceWindowOnScreen(*this, FStageScreen, FStageScreen->availableGeometry());
    // A hidden stage hears of its new size only when shown.
    if (size() != FStageBitmap.size()) StageSizeChanged();
    PlaceControlPanel();
    RefreshQueueDisplay();
    // A window made anew on another X screen has lost the keys: they go back where the host works.
    if (!hadFocus) return;
    // The keys go to a visible panel when it stands apart or already had them; otherwise to the
    // stage.
    const bool toPanel = FPanel && FPanel->isVisible() && (PanelApart() || active == FPanel);
    if (toPanel)
        FPanel->activateWindow();
    else
        activateWindow();
}

void TVocalioMain::PlaceControlPanel() {
    if (!FPanel || !FStageScreen) return;
    QScreen* screen = PanelApart() ? FPanelScreen.data() : FStageScreen.data();
    // Apart, the panel sits at an inset from its screen's top-left corner; otherwise at the same
    // inset from the stage's top-left corner.
    const QPoint corner =
        PanelApart() ? screen->availableGeometry().topLeft() : geometry().topLeft();
    PlaceWindowOnScreen(*FPanel, screen,
                        QRect(corner + QPoint(panel::Inset, panel::Inset), FPanel->size()));
    if (FPanel->isVisible()) FPanel->raise();
}

QStringList TVocalioMain::StageScreenCaptions() const {
    return ScreenCaptions(FScreens->Entries());
}

int TVocalioMain::StageScreenIndex() const {
    // The index in the present screen list, or -1 without a stage screen.
    return FStageScreen ? int(FScreens->Screens().indexOf(FStageScreen.data())) : -1;
}

void TVocalioMain::ChooseStageScreen(int index) {
    const QList<QScreen*> screens = FScreens->Screens();
    // Out-of-range indexes are ignored. The setting keeps both the index and the screen's name,
    // and is saved before the windows move.
    if (index < 0 || index >= screens.size()) return;
    FStageScreenSetting = {index, screens[index]->name()};
    SaveSettings([this] { SaveStageScreenSetting(FStageScreenSetting); },
                 [this](const QString& text) { ShowMessage(text); });
    PlaceWindows();
}

void TVocalioMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Ignored until the loop exists, since FormCreate's own setGeometry comes earlier, and while
    // closing; only a real change of size rebuilds the stage.
    if (FLoop && !FDestroying && size() != FStageBitmap.size()) StageSizeChanged();
}

void TVocalioMain::StageSizeChanged() {
    FStageBitmap = QImage(size(), QImage::Format_RGB32);
    FStageBitmap.fill(Qt::black);
    DrawShownBackground();
    Song().LyricWidth = width();
    TLyric* lyric = Song().Lyric();
    if (lyric) {
        try {
            // Lays the lyric lines out again for the new width.
            lyric->Prepare(width());
        } catch (const ELyricLayout&) {
            // No font size fits a stage only a few pixels wide: the lines keep their old layout.
        }
    }
    // The guide's band moves to the lyric's top, or to the bottom edge when there is no lyric.
    if (FPitchGuide) FPitchGuide->MoveBand(lyric ? lyric->Top : height());
    if (!FSettings.TVMode && FPanel) FPanel->DrawBorder();
    DrawLyricAgain();
    // A drawer being animated keeps drawing over a background copied from the new bitmap at its
    // new anchor.
    if (!FDrawerFrame.isNull()) {
        FDrawerAnchor = QueueAnchor();
        FDrawerBackground = FStageBitmap.copy(QRect(FDrawerAnchor, DrawerSize));
    }
    PlaceStageChildren();
    update();
}

void TVocalioMain::DrawLyricAgain() {
    TLyric* lyric = Song().Lyric();
    if (lyric == nullptr) return;
    lyric->CaptureBackground();
    lyric->ClearAll();
    // Nothing is drawn without a song (State 0), before the first line, or once the index has
    // passed the last line.
    if (Song().State() == 0 || Song().FirstLinePending || lyric->Index >= lyric->Count()) return;
    if (lyric->Index == 0) {
        lyric->DrawCurrent(false);
        return;
    }
    const int index = lyric->Index;
    lyric->Index = index - 1;
    lyric->DrawCurrent(true);
    lyric->Index = index;
}

void TVocalioMain::PlaceStageChildren() {
    // For a width of 1024 the power button sits at x 1000 and the minimize button at 980, both 6
    // pixels from the top.
    FPowerBtn->move(width() - ButtonSize.width() - 8, 6);
    FMinimizeBtn->move(FPowerBtn->x() - ButtonSize.width() - 4, 6);
    // The cue light keeps its x and sits 12 pixels above the bottom edge: y = height - 32 - 12.
    FSemaforo->move(FSemaforo->x(), height() - CueLightSize.height() - 12);
    if (FPanel) {
        // The cue light is the song's progress along the bottom edge.
        FSemaforo->move(
            std::clamp(FSemaforo->x(), FPanel->TrackerLeftLimit(), FPanel->TrackerRightLimit()),
            FSemaforo->y());
        // Skipped without a song or with zero length, which would divide by zero. 30 s heard of a
        // 120 s song puts the tracker at 0.25.
        if (Song().State() != 0 && Song().LengthMs > 0)
            FPanel->AtualizaTracker(double(Song().Player().HeardTime()) / Song().LengthMs);
    }
    if (FSettings.TVMode) {
        // Centred: for a width of 1024 the gauge and its label start at x (1024 - 545) / 2 = 239.
        FTVGauge->move((width() - GaugeSize.width()) / 2, FTVGauge->y());
        FTVLabel->move(FTVGauge->x(), FTVLabel->y());
    }
    // A pause label on show is centred again for the new size.
    if (FLabelPause->isVisible()) ShowPauseLabel(true);
}

// The phones search the song list's album and reserve into the show's queue; the options menu
// switches them on.
void TVocalioMain::CreatePhoneRemote() {
    // The desk wraps the show for the remote; each album the song list shows is passed on to the
    // remote.
    FDesk = std::make_unique<TShowDesk>(*FShow);
    FRemote = new TPhoneRemote(*FDesk, {}, this);
    connect(&FPanel->MusicListBox(), &TMusicListBox::AlbumShown, FRemote,
            &TPhoneRemote::AlbumChanged);
    FRoomBadge = new TRoomBadge(*FRemote, *this);
    FPanel->OptionsMenu().PrepareRemote();
}

void TVocalioMain::CreateTVLabels() {
    FTVLabel = new QLabel(TranslateText(QStringLiteral("VOLUME GERAL")), this);
    FTVLabel->setObjectName(QStringLiteral("TVLabel"));
    QFont big(QStringLiteral("Arial"));
    big.setBold(true);
    big.setPixelSize(40);
    FTVLabel->setFont(big);
    FTVLabel->setStyleSheet(QStringLiteral("color: lime; background: transparent;"));
    FTVLabel->setFixedWidth(GaugeSize.width());
    FTVLabel->move(0, 60);
    FTVLabel->hide();
    FTVGauge = new QLabel(this);
    FTVGauge->setObjectName(QStringLiteral("TVGauge"));
    FTVGauge->setFixedSize(GaugeSize);
    FTVGauge->move(0, 120);
    FTVGauge->hide();
    FLabelPause = new QLabel(TranslateText(QStringLiteral("PAUSADO")), this);
    FLabelPause->setObjectName(QStringLiteral("LabelPause"));
    FLabelPause->setFont(big);
    FLabelPause->setStyleSheet(QStringLiteral("color: lime; background: transparent;"));
    FLabelPause->hide();
    FTVLabelTimer = new QTimer(this);
    FTVLabelTimer->setInterval(3000);
    connect(FTVLabelTimer, &QTimer::timeout, this, &TVocalioMain::TVLabelTimerTimer);
    // One extra lyric step, asked for through StepAgainIn; it is dropped if the lyric timer was
    // turned off meanwhile.
    FStepTimer = new QTimer(this);
    FStepTimer->setSingleShot(true);
    FStepTimer->setTimerType(Qt::PreciseTimer);
    connect(FStepTimer, &QTimer::timeout, this, [this] {
        if (LyricTimerEnabled()) LyricTimerTimer();
    });
    FMicrophoneTimer = new QTimer(this);
    connect(FMicrophoneTimer, &QTimer::timeout, this, &TVocalioMain::MicrophoneTimerTimer);
    // ExibeScore starts it and the first tick stops it, so the score windows open from the event
    // loop about 100 ms later, not inside the show's signal.
    FTimerScore = new QTimer(this);
    FTimerScore->setInterval(100);
    connect(FTimerScore, &QTimer::timeout, this, &TVocalioMain::TimerScoreTimer);
    FDrawerTimer = new QTimer(this);
    FDrawerTimer->setSingleShot(true);
    FDrawerTimer->setTimerType(Qt::PreciseTimer);
    connect(FDrawerTimer, &QTimer::timeout, this, &TVocalioMain::DrawerStep);
}

void TVocalioMain::CreateCueLight() {
    // ShowCueLight indexes FCueImages by the TCueLight value, so this order must follow that
    // enum's order.
    const char* const names[] = {"CueWait", "CueAttention", "CueSing", "CueOff"};
    for (int i = 0; i < 4; ++i) FCueImages[i] = LoadPicture(names[i], CueLightSize);
    FSemaforo = new QLabel(this);
    FSemaforo->setObjectName(QStringLiteral("Semaforo"));
    FSemaforo->setFixedSize(CueLightSize);
    FSemaforo->move(24, 0);
    ShowCueLight(TCueLight::Off);
    FSemaforo->show();
}

void TVocalioMain::CreateButtons() {
    FPowerBtn = MakeStageButton(QStringLiteral("PowerBtn"), QStringLiteral("Power"));
    FPowerBtn->OnClick = [this] { PowerBtnClick(); };
    FMinimizeBtn = MakeStageButton(QStringLiteral("MinimizeBtn"), QStringLiteral("Minimize"));
    FMinimizeBtn->OnClick = [this] { MinimizeBtnClick(); };
}

// A button of the stage's corner: the picture's "Off" face at rest, "On" while pressed.
TImageButton* TVocalioMain::MakeStageButton(const QString& name, const QString& picture) {
    auto* button = new TImageButton(this);
    button->setObjectName(name);
    button->setFixedSize(ButtonSize);
    button->SetFaces(LoadPicture(picture + QStringLiteral("Off"), ButtonSize),
                     LoadPicture(picture + QStringLiteral("On"), ButtonSize));
    return button;
}

void TVocalioMain::CreateQueueMenu() {
    FPopupMenu2 = new QMenu(this);
    FPopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    FPopupMenu2->setStyleSheet(QString::fromLatin1(QueueMenuStyle));
    const auto add = [this](const char* text, const char* picture) {
        const QImage face = LoadPicture(QString::fromLatin1(picture), QueueMenuPictureSize);
        FPopupMenu2->addAction(QIcon(QPixmap::fromImage(face)), TranslateText(text));
    };
    // QueueMenuActions skips the separator, so these five actions are indexes 0 to 4 there;
    // MusicInListClick and PopupMenu2Popup rely on that order.
    add("Tocar imediatamente", "queue-play-now");
    add("Primeira da fila", "queue-first");
    add("Última da fila", "queue-last");
    add("Cancelar reserva", "queue-cancel");
    FPopupMenu2->addSeparator();
    add("Cancelar todas", "queue-cancel-all");
    // The one CD picture is used for every queue picture and for the drawer's disc.
    FCDImage = LoadPicture(QStringLiteral("QueueCD"), CDSize);
}

QList<QAction*> TVocalioMain::QueueMenuActions() const {
    QList<QAction*> actions;
    for (QAction* action : FPopupMenu2->actions())
        if (!action->isSeparator()) actions.append(action);
    return actions;
}

void TVocalioMain::FormShow() {
    setGeometry(geometry());
    // The keys go where the host works: the panel, when it stands on a screen of its own.
    if (PanelApart())
        FPanel->activateWindow();
    else
        activateWindow();
    // From now on a second instance hands its songs over instead of starting.
    AcceptHandOffs(this, [this](const QStringList& paths) { ReceiveHandOff(paths); });
    // Runs once, from the first showEvent.
    CloseWaitMessage();
}

void TVocalioMain::FormActivate() {
    // Activation can come before FormCreate reaches CreateControlPanel, so the panel is made here
    // when missing.
    if (!FPanel) CreateControlPanel();
    if (FPanel->isVisible()) FPanel->raise();
}

// The show ends first: the song stops and nothing starts any more. The windows that may have
// called in (the panel, a queue picture) go once the event being handled is over.
void TVocalioMain::FormClose() {
    if (FDestroying) return;
    // Set before anything else, so the handlers that what follows may trigger return at once.
    FDestroying = true;
    // With FDestroying set, the screen saver is no longer held off.
    UpdateScreenSaver();
    setAcceptDrops(false);
    FShow->EndShow();
    FLyricTimer->SetEnabled(false);
    for (QTimer* timer : {FStepTimer, FMicrophoneTimer, FTimerScore, FTVLabelTimer, FDrawerTimer})
        if (timer) timer->stop();
    // The pending drawer callback is dropped, so the show is not called back after it ended.
    FDrawerDone = nullptr;
    for (QPointer<TMusicInList>& picture : FQueueImages)
        if (picture) picture->deleteLater();
    FQueueImages.clear();
    // The guide stops listening to the microphone before the show and the microphone go.
    delete FPitchGuide;
    FPitchGuide = nullptr;
    // No phone reserves into a stage that is closing; the address file goes.
    delete FRoomBadge;
    FRoomBadge = nullptr;
    delete FRemote;
    FRemote = nullptr;
    // Stopped, not deleted: it is a child of this window and goes with it.
    if (FMicrophone) FMicrophone->Stop();
    if (FPanel) {
        FPanel->hide();
        FPanel->deleteLater();
        // Kept so that the destructor can delete the panel itself if its deleteLater has not run
        // yet.
        FClosedPanel = FPanel;
        FPanel = nullptr;
    }
}

void TVocalioMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateScreenSaver();
    // The screen saver is updated on every show; FormShow runs only on the first.
    if (!FFirstShow) return;
    FFirstShow = false;
    FormShow();
}

void TVocalioMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (FDestroying) return;
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
    if (event->type() == QEvent::WindowStateChange) UpdateScreenSaver();
}

// No screen saver while the stage is in front.
void TVocalioMain::UpdateScreenSaver() {
    // Held off only while the stage is visible, not minimized and not closing.
    FScreenSaver->SetInhibited(isVisible() && !isMinimized() && !FDestroying);
}

void TVocalioMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TVocalioMain::paintEvent(QPaintEvent* event) {
    if (FStageBitmap.isNull()) return;
    QPainter painter(this);
    // Only the damaged rectangle of the bitmap is copied, and a drawer frame, if any, is drawn
    // over it.
    painter.drawImage(event->rect(), FStageBitmap, event->rect());
    if (!FDrawerFrame.isNull()) painter.drawImage(FDrawerAnchor, FDrawerFrame);
    // With false, this returns without doing anything, so painting does not repaint again.
    BackgroundImageChanged(false);
}

void TVocalioMain::keyPressEvent(QKeyEvent* event) {
    if (!FPanel) return;
    // TV mode has its own key handling and no key-release handling.
    if (FSettings.TVMode)
        FPanel->TVModeKeyDown(event);
    else
        FPanel->FormKeyDown(event);
}

void TVocalioMain::keyReleaseEvent(QKeyEvent* event) {
    if (FPanel && !FSettings.TVMode) FPanel->FormKeyUp(event);
}

void TVocalioMain::ReceiveHandOff(const QStringList& paths) {
    // Hand-offs that arrive while closing are dropped.
    if (FDestroying) return;
    FShow->ReceiveHandOff(paths);
    // Started again from the menu, the program the user sees is this one, in front.
    if (isMinimized()) showNormal();
    raise();
    if (FPanel && FPanel->isVisible()) FPanel->raise();
    if (PanelApart())
        FPanel->activateWindow();
    else
        activateWindow();
}

void TVocalioMain::PowerBtnClick() {
    // The panel decides what the power button does; without a panel the stage just closes.
    if (FPanel)
        FPanel->PowerBtnClicked();
    else
        CloseShow();
}

void TVocalioMain::CloseShow() {
    close();
}

void TVocalioMain::MinimizeBtnClick() {
    showMinimized();
}

void TVocalioMain::ShowMessage(const QString& text) {
    // A message service, if given, replaces the box entirely.
    if (FServices.ShowMessage) {
        FServices.ShowMessage(text);
        return;
    }
    // A hidden stage cannot own the box, so it then has no parent.
    QMessageBox::information(isVisible() ? this : nullptr,
                             QGuiApplication::applicationDisplayName(), ForDisplay(text));
}

// Questions and dialogs come up over the control panel, where the user asked for them; over the
// stage in TV mode.
QWidget* TVocalioMain::DialogParent() {
    if (FPanel && FPanel->isVisible()) return FPanel;
    return isVisible() ? this : nullptr;
}

bool TVocalioMain::AskYesNo(const QString& title, const QString& text, bool warning) {
    // A question service gets no warning flag; only its answer is used. The box returns true only
    // for Yes.
    if (FServices.AskYesNo) return FServices.AskYesNo(title, text);
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    return box.exec() == QMessageBox::Yes;
}

QString TVocalioMain::ChooseFolder(const QString& caption, const QString& folder) {
    if (FServices.ChooseFolder) return FServices.ChooseFolder(caption, folder);
    return QFileDialog::getExistingDirectory(DialogParent(), caption, folder);
}

void TVocalioMain::ShowPauseLabel(bool visible) {
    if (visible) {
        FLabelPause->adjustSize();
        // Centred on the stage: a 200-pixel label on a 1024-wide stage sits at x 412.
        FLabelPause->move((width() - FLabelPause->width()) / 2,
                          (height() - FLabelPause->height()) / 2);
        FLabelPause->raise();
    }
    FLabelPause->setVisible(visible);
}

// Performance loop

void TVocalioMain::LyricTimerTimer() {
    if (!FDestroying) FLoop->LyricTimerTimer();
}

void TVocalioMain::Espere() {
    FLoop->Espere();
}

void TVocalioMain::Atencao() {
    FLoop->Atencao();
}

void TVocalioMain::Cante() {
    FLoop->Cante();
}

void TVocalioMain::Reset() {
    FLoop->Reset();
}

void TVocalioMain::SetLyricTimerEnabled(bool enabled) {
    FLyricTimer->SetEnabled(enabled);
    // Turning the timer off also cancels a pending extra step, so no step comes after a pause.
    if (!enabled && FStepTimer) FStepTimer->stop();
}

void TVocalioMain::StepAgainIn(int32_t ms) {
    // Starting again replaces any step already pending.
    FStepTimer->start(ms);
}

bool TVocalioMain::LyricTimerEnabled() const {
    return FLyricTimer->Enabled();
}

void TVocalioMain::ShowCueLight(TCueLight light) {
    FCueLight = light;
    FSemaforo->setPixmap(QPixmap::fromImage(FCueImages[int(light)]));
}

int TVocalioMain::KeyShift() const {
    return FShow->KeyShift();
}

void TVocalioMain::KaraokePlay() {
    ShowPauseLabel(false);
    FLoop->StartSong();
    if (FPitchGuide) ShowSongOnPitchGuide();
    // The timer is only turned on when it is off, so a running one keeps its pace.
    if (!LyricTimerEnabled()) SetLyricTimerEnabled(true);
}

// In TV mode "PAUSADO" stands over the stage for as long as the song is paused: whatever ends
// the pause (the play key, a rewind, a stop, the next song) takes it down.
void TVocalioMain::KaraokePause() {
    SetLyricTimerEnabled(false);
    if (FSettings.TVMode) ShowPauseLabel(true);
}

void TVocalioMain::KaraokeRewind() {
    if (FPitchGuide) FPitchGuide->Restart();
    if (!LyricTimerEnabled()) SetLyricTimerEnabled(true);
}

void TVocalioMain::KaraokeStop() {
    // Ignored while closing, since EndShow's stop arrives after the timers and microphone are
    // gone.
    if (FDestroying) return;
    ShowPauseLabel(false);
    SetLyricTimerEnabled(false);
    FinishMeasurement();
    // How the sound fared, for whoever looks at the program's output.
    if (FSettings.OutputPortNo <= 0) std::cerr << "Vocalio: " << SynthStreamSummary() << '\n';
}

void TVocalioMain::FinishMeasurement() {
    // A timer left running would stop the next song's microphone.
    if (FMicrophoneTimer->isActive()) {
        // Its handler stops the timer and lets the loop end the measurement, so StoreMeasurement
        // is not called a second time.
        MicrophoneTimerTimer();
        return;
    }
    FLoop->StoreMeasurement();
}

bool TVocalioMain::MicrophoneTimerActive() const {
    return FMicrophoneTimer->isActive();
}

void TVocalioMain::DisableMicrophoneAfterDelay(int32_t ms) {
    // Starting again replaces a delay still running.
    FMicrophoneTimer->setInterval(ms);
    FMicrophoneTimer->start();
}

void TVocalioMain::MicrophoneTimerTimer() {
    if (FDestroying) return;
    FMicrophoneTimer->stop();
    FLoop->MicrophoneTimerTimer();
}

void TVocalioMain::ExibeScore() {
    // The stage and panel take no input from here until TimerScoreTimer opens and closes the score
    // windows.
    SetInputEnabled(false);
    FTimerScore->start();
}

void TVocalioMain::SetInputEnabled(bool enabled) {
    setEnabled(enabled);
    if (FPanel) FPanel->setEnabled(enabled);
}

TScoreOptions TVocalioMain::ScoreOptions() {
    TScoreOptions options;
    // Taken now: "Sem pontuação" chosen meanwhile scores nothing, and the window shows 0.
    options.DifficultyFactor = FPanel ? FPanel->OptionsMenu().DifficultyFactor() : 0;
    options.MinVolumeLevel = FSettings.MinVolumeLevel;
    options.TVMode = FSettings.TVMode;
    options.MidiDevice = Song().TrackOutputs().DefaultOutputPort();
    return options;
}

void TVocalioMain::TimerScoreTimer() {
    // A tick that arrives after the timer was stopped is ignored, so the windows open once per
    // score.
    if (FDestroying || !FTimerScore->isActive()) return;
    FTimerScore->stop();
    // The windows are modal over a stage that must not take input of its own until they close.
    SetInputEnabled(true);
    if (TLyric* lyric = Song().Lyric()) {
        std::vector<TSillable> syllables = lyric->AllSillables();
        const TScoreOptions options = ScoreOptions();
        // The details window's keyboard sounds on the device alone, as a fresh one: the ended
        // song lets go of it first, and only the next song of the queue takes it again.
        const auto beforeDetails = [this] {
            FShow->ReleaseOutput();
            repaint();
        };
        if (FServices.RunScore)
            FServices.RunScore(syllables, options, this, beforeDetails);
        else
            RunScoreWindows(syllables, options, this, beforeDetails);
        // The score windows run events, and the stage may close meanwhile, so nothing is touched
        // after that.
        if (FDestroying) return;
        // Ratios and points go back to the lyric syllable by syllable, up to the shorter of the
        // two counts.
        for (int i = 0; i < lyric->Count() && i < int(syllables.size()); ++i) {
            lyric->SetRatio(i, syllables[i].Ratio);
            lyric->SetPoints(i, syllables[i].Points);
        }
    }
    update();
    // Told only after the lyric holds the new points.
    FShow->ScoreShown();
}

void TVocalioMain::ShowStageMessage(const QString& text, int ms) {
    // Each message replaces the one before, hides the gauge and restarts the countdown for ms
    // milliseconds.
    FTVLabelTimer->stop();
    FTVLabelTimer->setInterval(ms);
    FTVLabel->setText(text);
    FTVLabel->adjustSize();
    FTVLabel->show();
    FTVGauge->hide();
    FTVLabelTimer->start();
}

void TVocalioMain::ShowStageGauge(const QString& text, int percent, int ms) {
    ShowStageMessage(text, ms);
    QImage gauge(GaugeSize, QImage::Format_RGB32);
    gauge.fill(QColor(0, 128, 0));
    QPainter painter(&gauge);
    // Percent is clamped to 0..100; 40 percent lights the first 545 * 40 / 100 = 218 pixels bright
    // green, and the rest stays dark green.
    painter.fillRect(0, 0, GaugeSize.width() * std::clamp(percent, 0, 100) / 100,
                     GaugeSize.height(), QColor(0, 255, 0));
    painter.end();
    FTVGauge->setPixmap(QPixmap::fromImage(gauge));
    FTVGauge->show();
}

void TVocalioMain::TVLabelTimerTimer() {
    if (FDestroying) return;
    FTVLabelTimer->stop();
    FTVLabel->hide();
    FTVGauge->hide();
    // The panel's typed TV entry is cleared along with the message.
    if (FPanel) FPanel->ClearTVEntry();
}

void TVocalioMain::CreatePitchGuide() {
    TPitchGuideHost host;
    // These functions are read each time the guide asks, so they follow whichever song is loaded
    // then.
    host.HeardTimeMs = [this] { return Song().Player().HeardTime(); };
    host.TempoPercent = [this] { return Song().Player().TempoPercent(); };
    host.SongActive = [this] { return Song().State() != 0; };
    host.KeyShift = [this] { return KeyShift(); };
    host.KeepClear = [this] {
        // The guide is told to keep clear of the room badge only while it is visible; otherwise it
        // gets an empty rectangle.
        return FRoomBadge && FRoomBadge->isVisible() ? FRoomBadge->geometry() : QRect();
    };
    host.Listen = [this](std::shared_ptr<TLivePitch> live) {
        if (!FMicrophone) return;
        // A null live pitch is passed on with a piece of 0.
        const int32_t piece = live ? live->Settings().Piece : 0;
        FMicrophone->SetSampleListener(std::move(live), piece);
    };
    FPitchGuide = new TPitchGuide(this, FStageBitmap, std::move(host));
    FPitchGuide->SetEnabled(FSettings.PitchGuide);
}

void TVocalioMain::SetPitchGuideEnabled(bool on) {
    if (!FPitchGuide) return;
    FPitchGuide->SetEnabled(on);
    // Turning the guide on during a song loads that song's melody at once.
    if (on && Song().State() != 0) ShowSongOnPitchGuide();
}

void TVocalioMain::ShowSongOnPitchGuide() {
    if (!FPitchGuide->Enabled()) return;
    TMidiKar& song = Song();
    const TLyric* lyric = song.Lyric();
    std::vector<TGuideNote> melody;
    // An empty melody is sent when there is no lyric or no melody track (below 0), and the band
    // then sits at the bottom edge.
    if (lyric && song.MelodyTrack >= 0)
        for (const TMelodyNote& n : MelodyNotes(song.Data(), song.MelodyTrack))
            melody.push_back({n.StartMs, n.EndMs, n.Key});
    FPitchGuide->SetSong(std::move(melody), lyric ? lyric->Top : height());
}

// Reservation queue

QPoint TVocalioMain::QueueAnchor() const {
    if (!FPanel) return {0, 0};
    // With the panel on another screen the anchor is a fixed point near the stage's top-left;
    // otherwise it sits 40 pixels right of the panel's bottom-left corner, in stage coordinates.
    if (PanelApart()) return {panel::Inset + 40, panel::BorderCorner};
    const QRect panel = FPanel->frameGeometry();
    return mapFromGlobal(QPoint(panel.left() + 40, panel.bottom()));
}

QPoint TVocalioMain::QueueOrigin() const {
    // Queue pictures start 6 pixels below the drawer's anchor; in TV mode or without a panel they
    // start at the stage's corner.
    if (FSettings.TVMode || !FPanel) return {0, 0};
    return QueueAnchor() + QPoint(0, 6);
}

void TVocalioMain::RefreshQueueDisplay() {
    if (FDestroying) return;
    const std::vector<TMusicInfo>& queue = FShow->Queue();
    // Every slot is kept in the vector, so slots past the queue's end can be emptied below.
    FQueueImages.resize(QueueSlots);
    const QPoint origin = QueueOrigin();
    const int n = std::min<int>(int(queue.size()), QueueShown);
    // A picture replaced goes once the present event is over: it may be the one clicked.
    const auto drop = [](QPointer<TMusicInList>& picture) {
        if (!picture) return;
        picture->hide();
        picture->deleteLater();
        picture = nullptr;
    };
    for (int i = 0; i < n; ++i) {
        drop(FQueueImages[i]);
        // A queue of exactly 9 shows nine songs; from 10 up, the ninth picture becomes the
        // overflow one and the loop ends there.
        const bool overflow = i == QueueShown - 1 && queue.size() > size_t(QueueShown);
        const int overflowCount = overflow ? int(queue.size()) - QueueShown : 0;
        auto* picture = new TMusicInList(this, !overflow, queue[i], overflowCount, FCDImage, i);
        picture->move(origin.x() + 6 + i * QueueStep, origin.y());
        if (!overflow) picture->OnClick = [this](TMusicInList* p) { MusicInListClick(p); };
        FQueueImages[i] = picture;
        if (overflow) break;
    }
    // Slots past the pictures made are emptied; an empty queue empties all ten.
    for (int i = n; i < QueueSlots; ++i) drop(FQueueImages[i]);
}

void TVocalioMain::MusicInListClick(TMusicInList* picture) {
    // No menu while a song of the queue is being loaded.
    if (!picture->HasMenu || FShow->Loading()) return;
    // The menu runs events: a hand-off or a drop may change the queue, and the refresh then
    // replaces this picture. Only what it showed is kept.
    const int index = picture->Index;
    const TMusicInfo shown = picture->Entry;
    PopupMenu2Popup(index);
    // The menu opens on the stage's screen, where the picture is.
    FPopupMenu2->setScreen(screen());
    QAction* chosen = FPopupMenu2->exec(picture->mapToGlobal(QPoint(0, picture->height())));
    if (!chosen || FDestroying) return;
    const std::vector<TMusicInfo>& queue = FShow->Queue();
    // The entry must still be at the same index with the same folder, file and number, or the
    // menu's choice is dropped.
    const bool stillThere = index < int(queue.size()) && queue[index].Folder == shown.Folder &&
                            queue[index].FileName == shown.FileName &&
                            queue[index].Number == shown.Number;
    const QList<QAction*> actions = QueueMenuActions();
    // Cancelling all names no entry, so it is carried out even if the queue changed meanwhile.
    if (chosen == actions[4]) {
        CancelarTodasClick();
        return;
    }
    if (!stillThere) return;
    if (chosen == actions[0])
        TocarImediatamenteClick(index);
    else if (chosen == actions[1])
        PrimeiraDaFilaClick(index);
    else if (chosen == actions[2])
        UltimaDaFilaClick(index);
    else if (chosen == actions[3])
        CancelarReservaClick(index);
}

void TVocalioMain::PopupMenu2Popup(int index) {
    const QList<QAction*> actions = QueueMenuActions();
    // "First" is off for the first entry and "last" for the last one; with a single song both are
    // off.
    actions[1]->setEnabled(index != 0);
    actions[2]->setEnabled(index != int(FShow->Queue().size()) - 1);
}

void TVocalioMain::PrimeiraDaFilaClick(int index) {
    FShow->MoveToFront(index);
}

void TVocalioMain::UltimaDaFilaClick(int index) {
    FShow->MoveToBack(index);
}

void TVocalioMain::CancelarReservaClick(int index) {
    FShow->CancelReservation(index);
}

void TVocalioMain::CancelarTodasClick() {
    FShow->CancelAll();
}

void TVocalioMain::TocarImediatamenteClick(int index) {
    FShow->PlayNow(index);
}

void TVocalioMain::DropFiles(const QStringList& paths) {
    // Unlike songs given at start, dropped songs are only reserved, with no play started here.
    FShow->ReserveFiles(paths);
}

void TVocalioMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TVocalioMain::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    DropFiles(paths);
    event->acceptProposedAction();
}

void TVocalioMain::DrawDrawer(const QImage& drawer, int rows, const QImage* cd) {
    // Each frame starts from the background saved under the drawer.
    FDrawerFrame = FDrawerBackground;
    QPainter painter(&FDrawerFrame);
    if (rows > 0)
        painter.drawImage(QPoint(0, 0), drawer,
                          QRect(0, drawer.height() - rows, drawer.width(), rows));
    // The disc is centred across the drawer, 14 pixels from its top.
    if (cd) painter.drawImage(QPoint((drawer.width() - cd->width()) / 2, 14), *cd);
    painter.end();
    update(QRect(FDrawerAnchor, FDrawerFrame.size()));
}

// The drawer under the panel slides open with the next song's disc, shows it in place, and
// slides shut: its frames are laid out here and shown one by one on the drawer's timer.
void TVocalioMain::DrawerAnimation(const std::optional<TMusicInfo>& entry,
                                   std::function<void()> done) {
    const QImage empty = LoadPicture(QStringLiteral("DrawerEmpty"), DrawerSize);
    const QImage withCD = LoadPicture(QStringLiteral("DrawerWithCD"), DrawerSize);
    const int h = DrawerSize.height();
    FDrawerAnchor = QueueAnchor();
    FDrawerBackground = FStageBitmap.copy(QRect(FDrawerAnchor, DrawerSize));
    std::optional<QImage> cd;
    if (entry) cd = QueuePicture(FCDImage, QString::fromStdString(entry->Number));
    // The drawer holding a CD is shown only when a next song exists.
    const QImage& full = cd ? withCD : empty;
    FDrawerFrames.clear();
    // Opening: rows 1 to h of the empty drawer with the disc over it, the last opening frame held
    // 50 ms longer. Then the full drawer for 200 ms, and closing from h rows down to 0, its first
    // frame held 250 ms. With h = 64 that is 64 + 1 + 65 = 130 frames.
    for (int k = 1; k <= h; ++k)
        FDrawerFrames.push_back({k, empty, cd, k == h ? DrawerStepMs + 50 : DrawerStepMs});
    FDrawerFrames.push_back({h, full, std::nullopt, 200});
    for (int k = h; k >= 0; --k)
        FDrawerFrames.push_back({k, full, std::nullopt, k == h ? 250 : DrawerStepMs});
    FDrawerNext = 0;
    FDrawerDone = std::move(done);
    // The first frame is drawn at once; the timer shows the rest.
    DrawerStep();
}

void TVocalioMain::DrawerStep() {
    if (FDrawerNext < FDrawerFrames.size()) {
        const TDrawerFrame& frame = FDrawerFrames[FDrawerNext++];
        DrawDrawer(frame.Drawer, frame.Rows, frame.Disc ? &*frame.Disc : nullptr);
        FDrawerTimer->start(frame.Ms);
        return;
    }
    FDrawerFrame = QImage();
    update(QRect(FDrawerAnchor, DrawerSize));
    // FDrawerDone is cleared before the call, so a callback that starts a new animation keeps its
    // own done.
    if (auto done = std::exchange(FDrawerDone, nullptr)) done();
}

// Background pictures

void TVocalioMain::LoadBackgroundImage(bool fromFile, const QString& source) {
    try {
        ::LoadBackgroundImage(source, FStageBitmap);
    } catch (const EPictureLoad&) {
        // A failing file goes back to the caller; only the built-in picture falls back to white.
        if (fromFile) throw;
        // The built-in picture did not come with the build: a plain white stage.
        QImage white(16, 16, QImage::Format_RGB32);
        white.fill(Qt::white);
        DrawBackground(white, FStageBitmap);
    }
    // An empty FShownPicture means the built-in picture is shown.
    FShownPicture = fromFile ? source : QString();
}

void TVocalioMain::DrawShownBackground() {
    if (!FShownPicture.isEmpty()) {
        try {
            LoadBackgroundImage(true, FShownPicture);
            return;
        } catch (const EPictureLoad&) {
            // The picture went away meanwhile: the built-in one.
        }
    }
    // Also the case when no file picture was shown.
    LoadBackgroundImage(false, DefaultImageResource);
}

void TVocalioMain::SelectImage() {
    const QString file = ChoosePictureFile();
    if (file.isEmpty()) return;
    try {
        LoadBackgroundImage(true, file);
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
        return;
    }
    // Saved only after the picture has loaded.
    FSettings.BackgroundImageFile = file;
    SaveSettings([&file] { TReg().WriteString(QStringLiteral("BackgroundImageFile"), file); },
                 [this](const QString& text) { ShowMessage(text); });
    // State 2 or more counts as playing here.
    const bool wasPlaying = Song().State() >= 2;
    if (wasPlaying) Song().Pause();
    ShowNewBackground();
    // Resumed as the panel's play button resumes a paused song: the syllable being measured and
    // the picture just chosen stay. A play event would start the song's bookkeeping over and let
    // the slide show put its own picture in place of this one.
    if (wasPlaying) FPanel->ResumeSong();
}

QString TVocalioMain::ChoosePictureFile() {
    // The dialog opens where the current picture is, else in the program's folder.
    QString folder = FolderOfPath(TReg().ReadString(QStringLiteral("BackgroundImageFile"),
                                                    QCoreApplication::applicationFilePath()));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QCoreApplication::applicationDirPath();
    if (FServices.ChoosePictureFile)
        return FServices.ChoosePictureFile(PictureDialogTitle(), PictureDialogFilter(), folder);
    QFileDialog dialog(this, PictureDialogTitle(), folder, PictureDialogFilter());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void TVocalioMain::ChangeImage() {
    const bool timerWasEnabled = LyricTimerEnabled();
    // The lyric timer is off while the slide show changes the picture, and is turned back on only
    // if it was on before.
    SetLyricTimerEnabled(false);
    if (FSlideShow.ChangeImage(FStageBitmap)) {
        FShownPicture = FSlideShow.ShownPicture();
        ShowNewBackground();
    }
    if (timerWasEnabled) SetLyricTimerEnabled(true);
}

void TVocalioMain::ShowNewBackground() {
    if (!FSettings.TVMode && FPanel) FPanel->DrawBorder();
    // The stage is painted at once, before the lyric captures its background.
    repaint();
    TLyric* lyric = Song().Lyric();
    if (lyric == nullptr) return;
    lyric->CaptureBackground();
    lyric->ClearAll();
    // The line being sung comes back with its sung part lit.
    if (!Song().FirstLinePending && lyric->Index >= 1) {
        const int index = lyric->Index;
        lyric->Index = index - 1;
        lyric->DrawCurrent(true);
        lyric->Index = index;
    }
}

void TVocalioMain::BackgroundImageChanged(bool redraw) {
    if (!redraw) return;
    repaint();
    // Checks FShow, so it can run before the show exists.
    if (TLyric* lyric = FShow ? Song().Lyric() : nullptr) {
        lyric->CaptureBackground();
        lyric->DrawCurrent(false);
    }
}
