#include "app/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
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
#include "app/Background.h"
#include "app/FrstUnit.h"
#include "app/JpegImage.h"
#include "app/Pictures.h"
#include "app/PitchGuide.h"
#include "app/ScreenSaver.h"
#include "app/Utils.h"
#include "app/Wait.h"
#include "karaoke/MelodyNotes.h"
#include "karaoke/MidiKar.h"
#include "midi/ThdTimer.h"
#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "scoring/Detalhes.h"
#include "scoring/ImageButton.h"

namespace {

constexpr int QueueSlots = 10;
constexpr int QueueShown = 9;
constexpr int QueueStep = 53;
const QSize CueLightSize(96, 32);
const QSize CDSize(45, 42);
const QSize DrawerSize(59, 64);
const QSize ButtonSize(16, 14);
const QSize GaugeSize(545, 45);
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
// A song of the queue that cannot be read: its file and what went wrong.
const char* const SongLoadErrorMessage = "Não foi possível tocar a música reservada:\r\r%1\r\r%2";
const char* const DefaultImageResource = ":/images/IMAGE.jpg";

bool IsSongFile(const QString& path) {
    const QString upper = path.toUpper();
    return upper.endsWith(QLatin1String(".KAR")) || upper.endsWith(QLatin1String(".ST3")) ||
           upper.endsWith(QLatin1String(".MID"));
}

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
    for (int height = 1;; ++height) {
        font.setPixelSize(height);
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("00000")) >= face.width()) break;
    }
    QPainter painter(&face);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int x = (face.width() - metrics.horizontalAdvance(text)) / 2;
    const int y = face.height() - metrics.height() + 2 + metrics.ascent();
    painter.setPen(AccentColor);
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
    Text = overflowCount != 0 ? QStringLiteral("+%1...").arg(overflowCount)
                              : QString::fromStdString(entry.Number);
    FileName = QString::fromStdString(entry.FileName);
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
    if (event->button() != Qt::LeftButton || !OnClick) return;
    // The click is handled once this event is over: the menu it opens runs events, and the queue
    // may be redrawn meanwhile, which replaces this picture.
    QMetaObject::invokeMethod(
        parentWidget(),
        [picture = QPointer<TMusicInList>(this)] {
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
    FormClose();
}

void TVocalioMain::FormCreate(const QStringList& songs) {
    FLyricTimer = new TThreadedTimer(this);
    FLyricTimer->setObjectName(QStringLiteral("LyricTimer"));
    FLyricTimer->SetInterval(TPerformanceLoop::LyricTimerInterval);
    FLyricTimer->SetThreadPriority(QThread::TimeCriticalPriority);
    FLyricTimer->OnTimer = [this] { LyricTimerTimer(); };
    CreateTVLabels();
    CreateQueueMenu();

    FScreenSaver = std::make_unique<TScreenSaverInhibitor>();
    FSettings = LoadMainSettings();
    FSlideShow.SetImageDir(FSettings.ImageDir);
    TMicrophoneServices& mic = FServices.Microphone;
    mic.AutoAdjustMixer = FSettings.AutoAdjustMixer;
    if (!FSettings.TVMode) {
        mic.ShowAllOptionalDialogs =
            QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    } else {
        setCursor(Qt::BlankCursor);
    }
    if (mic.ShowAllOptionalDialogs) ShowMessage(TranslateText(ShiftMessage));

    if (const int depth = ColorDepth(); depth <= 8) {
        ShowMessage(TranslateText(ColorDepthMessage).arg(IntPower(2, depth)));
        if (!QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)) {
            FStartRefused = true;
            return;
        }
    }

    const QRect work = QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 1024, 768);
    setGeometry(work);
    FStageBitmap = QImage(work.size(), QImage::Format_RGB32);
    FStageBitmap.fill(Qt::black);

    Clock& clock = FServices.SongClock ? *FServices.SongClock : SystemClock();
    FSong = std::make_unique<TMidiKar>(
        &FStageBitmap, LoadLyricFont(), [this](const QRect& r) { update(r); },
        FSettings.OutputPortNo, clock,
        FServices.MakeSongTimer ? FServices.MakeSongTimer() : nullptr);
    FSong->AlbumFolder = FSettings.AlbumDir.toStdString();
    FSong->ShowMessage = [this](const std::string& text) {
        ShowMessage(QString::fromStdString(text));
    };
    FSong->OnPlay = [this] { KaraokePlay(); };
    FSong->OnRewind = [this] { KaraokeRewind(); };
    FSong->OnPause = [this] { KaraokePause(); };
    FSong->OnStop = [this] { KaraokeStop(); };

    if (FSettings.BackgroundImageFile == QLatin1String(" ")) {
        LoadBackgroundImage(false, DefaultImageResource);
    } else {
        try {
            LoadBackgroundImage(true, FSettings.BackgroundImageFile);
        } catch (const std::exception&) {
            ShowMessage(TranslateText(BackgroundErrorMessage).arg(FSettings.BackgroundImageFile));
            LoadBackgroundImage(false, DefaultImageResource);
            FSettings.BackgroundImageFile = QStringLiteral(" ");
            TReg().WriteString(QStringLiteral("BackgroundImageFile"),
                               FSettings.BackgroundImageFile);
        }
    }

    CreateCueLight();
    CreateButtons();
    if (!FPanel) CreateControlPanel();

    FMicrophone = new TMicrophone(this, 1024, 8000, 16, std::move(FServices.Microphone));
    IPerformanceStage& stage = *this;
    FLoop = std::make_unique<TPerformanceLoop>(*FSong, FMicrophone, stage);
    FLoop->MidiLatency = TReg().ReadInteger(QStringLiteral("MidiLatency"), 0);
    CreatePitchGuide();

    PumpOneMessage();
    if (!FSettings.TVMode) FPanel->show();
    setAcceptDrops(true);

    for (const QString& path : songs)
        if (QFileInfo(path).isFile() && IsSongFile(path)) FPanel->ReserveFile(path);
    if (!Queue.empty()) {
        RefreshQueueDisplay();
        PlayNextReserved();
    }
}

void TVocalioMain::CreateControlPanel() {
    FPanel = new TFrmControlPanel(*this);
    if (FSettings.TVMode) {
        FTVGauge->move((width() - GaugeSize.width()) / 2, FTVGauge->y());
        FTVLabel->move(FTVGauge->x(), FTVLabel->y());
        FPanel->hide();
        FSemaforo->hide();
    }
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
    FStepTimer = new QTimer(this);
    FStepTimer->setSingleShot(true);
    FStepTimer->setTimerType(Qt::PreciseTimer);
    connect(FStepTimer, &QTimer::timeout, this, [this] {
        if (LyricTimerEnabled()) LyricTimerTimer();
    });
    FMicrophoneTimer = new QTimer(this);
    connect(FMicrophoneTimer, &QTimer::timeout, this, &TVocalioMain::MicrophoneTimerTimer);
    FTimerScore = new QTimer(this);
    FTimerScore->setInterval(100);
    connect(FTimerScore, &QTimer::timeout, this, &TVocalioMain::TimerScoreTimer);
}

void TVocalioMain::CreateCueLight() {
    const char* const names[] = {"CueWait", "CueAttention", "CueSing", "CueOff"};
    for (int i = 0; i < 4; ++i) FCueImages[i] = LoadPicture(names[i], CueLightSize);
    FSemaforo = new QLabel(this);
    FSemaforo->setObjectName(QStringLiteral("Semaforo"));
    FSemaforo->setFixedSize(CueLightSize);
    FSemaforo->move(24, height() - CueLightSize.height() - 12);
    ShowCueLight(TCueLight::Off);
    FSemaforo->show();
}

void TVocalioMain::CreateButtons() {
    FPowerBtn = MakeStageButton(QStringLiteral("PowerBtn"), QStringLiteral("Power"));
    FPowerBtn->move(width() - ButtonSize.width() - 8, 6);
    FPowerBtn->OnClick = [this] { PowerBtnClick(); };
    FMinimizeBtn = MakeStageButton(QStringLiteral("MinimizeBtn"), QStringLiteral("Minimize"));
    FMinimizeBtn->move(FPowerBtn->x() - ButtonSize.width() - 4, 6);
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
    for (const char* text :
         {"Tocar imediatamente", "Primeira da fila", "Última da fila", "Cancelar reserva"})
        FPopupMenu2->addAction(TranslateText(text));
    FPopupMenu2->addSeparator();
    FPopupMenu2->addAction(TranslateText("Cancelar todas"));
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
    PumpOneMessage();
    activateWindow();
    // From now on a second instance hands its songs over instead of starting.
    AcceptHandOffs(this, [this](const QString& text) { ReceiveHandOff(text); });
    CloseWaitMessage();
}

void TVocalioMain::FormActivate() {
    if (!FPanel) CreateControlPanel();
    if (FPanel->isVisible()) FPanel->raise();
}

void TVocalioMain::FormClose() {
    if (FDestroying) return;
    FDestroying = true;
    UpdateScreenSaver();
    setAcceptDrops(false);
    FLyricTimer->SetEnabled(false);
    for (QPointer<TMusicInList>& picture : FQueueImages) delete picture.data();
    FQueueImages.clear();
    // The song goes before the panel and the microphone its events reach, the guide before the
    // song it shows.
    delete FPitchGuide;
    FPitchGuide = nullptr;
    FSong.reset();
    delete FMicrophone;
    FMicrophone = nullptr;
    delete FPanel;
    FPanel = nullptr;
}

void TVocalioMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateScreenSaver();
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
    FScreenSaver->SetInhibited(isVisible() && !isMinimized() && !FDestroying);
}

void TVocalioMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TVocalioMain::paintEvent(QPaintEvent* event) {
    if (FStageBitmap.isNull()) return;
    QPainter painter(this);
    painter.drawImage(event->rect(), FStageBitmap, event->rect());
    if (!FDrawerFrame.isNull()) painter.drawImage(FDrawerAnchor, FDrawerFrame);
    BackgroundImageChanged(false);
}

void TVocalioMain::keyPressEvent(QKeyEvent* event) {
    if (!FPanel) return;
    if (FSettings.TVMode)
        FPanel->TVModeKeyDown(event);
    else
        FPanel->FormKeyDown(event);
}

void TVocalioMain::keyReleaseEvent(QKeyEvent* event) {
    if (FPanel && !FSettings.TVMode) FPanel->FormKeyUp(event);
}

void TVocalioMain::ReceiveHandOff(const QString& text) {
    // Every path ends with "*"; what follows the last one is no path.
    QStringList paths = text.split(QLatin1Char('*'));
    paths.removeLast();
    const int reserved = ReserveSongFiles(paths);
    raise();
    activateWindow();
    if (!FPanel) return;
    if (FPanel->isVisible()) FPanel->raise();
    if (reserved > 0) RefreshQueueDisplay();
    if (reserved > 0 && size_t(reserved) == Queue.size() && FSong->State() == 0) PlayNextReserved();
}

void TVocalioMain::PowerBtnClick() {
    if (FPanel) FPanel->PowerBtnClicked();
}

void TVocalioMain::MinimizeBtnClick() {
    showMinimized();
}

void TVocalioMain::ShowMessage(const QString& text) {
    if (FServices.ShowMessage) {
        FServices.ShowMessage(text);
        return;
    }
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
    if (!enabled && FStepTimer) FStepTimer->stop();
}

void TVocalioMain::StepAgainIn(int32_t ms) {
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
    return FPanel ? FPanel->KeyShift() : 0;
}

void TVocalioMain::KaraokePlay() {
    FLoop->StartSong();
    if (FPitchGuide) ShowSongOnPitchGuide();
    if (!LyricTimerEnabled()) SetLyricTimerEnabled(true);
    if (FPanel) FPanel->OnMusicStart();
}

void TVocalioMain::KaraokePause() {
    SetLyricTimerEnabled(false);
    if (FPanel) FPanel->OnMusicPause();
}

void TVocalioMain::KaraokeRewind() {
    if (FPitchGuide) FPitchGuide->Restart();
    if (!LyricTimerEnabled()) SetLyricTimerEnabled(true);
    if (FPanel) FPanel->OnMusicRewind();
}

void TVocalioMain::KaraokeStop() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &TVocalioMain::DoKaraokeStop, Qt::QueuedConnection);
        return;
    }
    DoKaraokeStop();
}

void TVocalioMain::DoKaraokeStop() {
    if (FDestroying) return;
    SetLyricTimerEnabled(false);
    FinishMeasurement();
    // How the sound fared, for whoever looks at the program's output.
    if (FSettings.OutputPortNo <= 0) std::cerr << "Vocalio: " << SynthStreamSummary() << '\n';
    if (FPanel) FPanel->OnMusicStop();
}

void TVocalioMain::FinishMeasurement() {
    // A timer left running would stop the next song's microphone.
    if (FMicrophoneTimer->isActive()) {
        MicrophoneTimerTimer();
        return;
    }
    FLoop->StoreMeasurement();
}

bool TVocalioMain::MicrophoneTimerActive() const {
    return FMicrophoneTimer->isActive();
}

void TVocalioMain::DisableMicrophoneAfterDelay(int32_t ms) {
    FMicrophoneTimer->setInterval(ms);
    FMicrophoneTimer->start();
}

void TVocalioMain::MicrophoneTimerTimer() {
    if (FDestroying) return;
    FMicrophoneTimer->stop();
    FLoop->MicrophoneTimerTimer();
}

void TVocalioMain::ExibeScore() {
    FScorePending = true;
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
    options.MidiDevice = FSong->TrackOutputs().DefaultOutputPort();
    return options;
}

void TVocalioMain::TimerScoreTimer() {
    if (FDestroying || !FTimerScore->isActive()) return;
    FTimerScore->stop();
    // The windows are modal over a stage that must not take input of its own until they close.
    SetInputEnabled(true);
    if (TLyric* lyric = FSong->Lyric()) {
        std::vector<TSillable> syllables = lyric->AllSillables();
        const TScoreOptions options = ScoreOptions();
        if (FServices.RunScore)
            FServices.RunScore(syllables, options, this);
        else
            RunScoreWindows(syllables, options, this, [this] { repaint(); });
        if (FDestroying) return;
        for (int i = 0; i < lyric->Count() && i < int(syllables.size()); ++i) {
            lyric->SetRatio(i, syllables[i].Ratio);
            lyric->SetPoints(i, syllables[i].Points);
        }
    }
    FScorePending = false;
    update();
    if (!Queue.empty()) PlayNextReserved();
}

void TVocalioMain::ShowStageMessage(const QString& text, int ms) {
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
    if (FPanel) FPanel->ClearTVEntry();
}

void TVocalioMain::CreatePitchGuide() {
    TPitchGuideHost host;
    host.HeardTimeMs = [this] { return FSong->Player().HeardTime(); };
    host.TempoPercent = [this] { return FSong->Player().TempoPercent(); };
    host.SongActive = [this] { return FSong && FSong->State() != 0; };
    host.KeyShift = [this] { return KeyShift(); };
    host.Listen = [this](std::shared_ptr<TLivePitch> live) {
        if (!FMicrophone) return;
        const int32_t piece = live ? live->Settings().Piece : 0;
        FMicrophone->SetSampleListener(std::move(live), piece);
    };
    FPitchGuide = new TPitchGuide(this, FStageBitmap, std::move(host));
    FPitchGuide->SetEnabled(FSettings.PitchGuide);
}

void TVocalioMain::SetPitchGuide(bool on) {
    if (!FPitchGuide) return;
    FPitchGuide->SetEnabled(on);
    if (on && FSong->State() != 0) ShowSongOnPitchGuide();
}

void TVocalioMain::ShowSongOnPitchGuide() {
    if (!FPitchGuide->Enabled()) return;
    const TLyric* lyric = FSong->Lyric();
    std::vector<TGuideNote> melody;
    if (lyric && FSong->MelodyTrack >= 0)
        for (const TMelodyNote& n : MelodyNotes(FSong->Data(), FSong->MelodyTrack))
            melody.push_back({n.StartMs, n.EndMs, n.Key});
    FPitchGuide->SetSong(std::move(melody), lyric ? lyric->Top : height());
}

// Reservation queue

QPoint TVocalioMain::QueueOrigin() const {
    if (FSettings.TVMode || !FPanel) return {0, 0};
    const QRect panel = FPanel->frameGeometry();
    return mapFromGlobal(QPoint(panel.left() + 40, panel.bottom() + 1 + 5));
}

void TVocalioMain::RefreshQueueDisplay() {
    FQueueImages.resize(QueueSlots);
    const QPoint origin = QueueOrigin();
    const int n = std::min<int>(int(Queue.size()), QueueShown);
    for (int i = 0; i < n; ++i) {
        delete FQueueImages[i].data();
        const bool overflow = i == QueueShown - 1 && Queue.size() > size_t(QueueShown);
        const int overflowCount = overflow ? int(Queue.size()) - QueueShown : 0;
        auto* picture = new TMusicInList(this, !overflow, Queue[i], overflowCount, FCDImage, i);
        picture->move(origin.x() + 6 + i * QueueStep, origin.y());
        if (!overflow) picture->OnClick = [this](TMusicInList* p) { MusicInListClick(p); };
        FQueueImages[i] = picture;
        if (overflow) break;
    }
    for (int i = n; i < QueueSlots; ++i) delete FQueueImages[i].data();
}

void TVocalioMain::MusicInListClick(TMusicInList* picture) {
    // No menu while a song of the queue is being loaded.
    if (!picture->HasMenu || FQueueBusy) return;
    // The menu runs events: a hand-off or a drop may change the queue, and the refresh then
    // replaces this picture. Only what it showed is kept.
    const int index = picture->Index;
    const TMusicInfo shown = picture->Entry;
    PopupMenu2Popup(index);
    QAction* chosen = FPopupMenu2->exec(picture->mapToGlobal(QPoint(0, picture->height())));
    if (!chosen) return;
    const bool stillThere = index < int(Queue.size()) && Queue[index].Folder == shown.Folder &&
                            Queue[index].FileName == shown.FileName &&
                            Queue[index].Number == shown.Number;
    const QList<QAction*> actions = QueueMenuActions();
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
    actions[1]->setEnabled(index != 0);
    actions[2]->setEnabled(index != int(Queue.size()) - 1);
}

void TVocalioMain::PrimeiraDaFilaClick(int index) {
    if (index <= 0 || index >= int(Queue.size())) return;
    std::rotate(Queue.begin(), Queue.begin() + index, Queue.begin() + index + 1);
    RefreshQueueDisplay();
}

void TVocalioMain::UltimaDaFilaClick(int index) {
    if (index < 0 || index >= int(Queue.size()) - 1) return;
    std::rotate(Queue.begin() + index, Queue.begin() + index + 1, Queue.end());
    RefreshQueueDisplay();
}

void TVocalioMain::CancelarReservaClick(int index) {
    if (index < 0 || index >= int(Queue.size())) return;
    Queue.erase(Queue.begin() + index);
    RefreshQueueDisplay();
}

void TVocalioMain::CancelarTodasClick() {
    for (QPointer<TMusicInList>& picture : FQueueImages) delete picture.data();
    Queue.clear();
    RefreshQueueDisplay();
}

void TVocalioMain::TocarImediatamenteClick(int index) {
    if (index < 0 || index >= int(Queue.size())) return;
    std::rotate(Queue.begin(), Queue.begin() + index, Queue.begin() + index + 1);
    RefreshQueueDisplay();
    PlayNextReserved();
}

int TVocalioMain::ReserveSongFiles(const QStringList& paths) {
    int reserved = 0;
    for (const QString& path : paths)
        if (IsSongFile(path) && FPanel) {
            FPanel->ReserveFile(path);
            ++reserved;
        }
    return reserved;
}

void TVocalioMain::DropFiles(const QStringList& paths) {
    if (ReserveSongFiles(paths) > 0) RefreshQueueDisplay();
}

void TVocalioMain::ReserveIndex(int index) {
    if (!FPanel) return;
    const TMusicListBox& list = FPanel->MusicListBox();
    if (!list.Loaded() || index < 0 || size_t(index) >= list.Album().Items().size()) return;
    Queue.push_back(*list.Album().Items()[size_t(index)].Info);
    RefreshQueueDisplay();
}

// An empty entry would only fail to play later, so a number the album does not have reserves
// nothing.
void TVocalioMain::ReserveNumber(int number) {
    if (!FPanel || !FPanel->MusicListBox().Loaded()) return;
    const TMusicInfoPtr info = FPanel->MusicListBox().FindByNumber(QString::number(number));
    if (!info) return;
    Queue.push_back(*info);
    RefreshQueueDisplay();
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

void TVocalioMain::PlayNextReserved() {
    // While a score is pending the queue waits: the score window goes on with it.
    if (FDestroying || FQueueBusy || FScorePending) return;
    FQueueBusy = true;
    const bool timerWasEnabled = LyricTimerEnabled();
    SetLyricTimerEnabled(false);
    FPanel->DisplayShortMsg(TranslateText(QStringLiteral("Carregando...")), 5000);
    // A song that cannot be played is reported and the next one is tried, so that no
    // reservation is lost silently.
    bool played = true;
    do {
        std::optional<TMusicInfo> next;
        if (!Queue.empty()) {
            if (FSong->State() != 0) FSong->Stop();
            if (!FQueueImages.empty() && FQueueImages[0]) FQueueImages[0]->hide();
            next = Queue.front();
            Queue.erase(Queue.begin());
        }
        if (!FSettings.TVMode && FServices.DrawerAnimation) DrawerAnimation(next);
        played = !next || PlayEntry(*next);
        if (FDestroying) return;
        if (!played) RefreshQueueDisplay();
    } while (!played && !Queue.empty());
    FPanel->CancelShortMsgDisplay();
    RefreshQueueDisplay();
    PumpOneMessage();
    FQueueBusy = false;
    if (timerWasEnabled) SetLyricTimerEnabled(true);
}

bool TVocalioMain::PlayEntry(const TMusicInfo& entry) {
    const QString file = QString::fromStdString(entry.Folder + entry.FileName);
    try {
        FPanel->PlayMusicInfo(entry);
    } catch (const std::exception& e) {
        ShowMessage(TranslateText(SongLoadErrorMessage).arg(file, QString::fromUtf8(e.what())));
        return false;
    }
    // A STAR file that could not be converted was reported by the song itself.
    return !FSong->LoadAborted() && FSong->State() != 0;
}

void TVocalioMain::DrawDrawer(const QImage& background, const QImage& drawer, int rows,
                              const QImage* cd) {
    FDrawerFrame = background;
    QPainter painter(&FDrawerFrame);
    if (rows > 0)
        painter.drawImage(QPoint(0, 0), drawer,
                          QRect(0, drawer.height() - rows, drawer.width(), rows));
    if (cd) painter.drawImage(QPoint((drawer.width() - cd->width()) / 2, 14), *cd);
    painter.end();
    repaint(QRect(FDrawerAnchor, FDrawerFrame.size()));
}

void TVocalioMain::DrawerAnimation(const std::optional<TMusicInfo>& entry) {
    if (!FPanel || !isVisible()) return;
    const QImage empty = LoadPicture(QStringLiteral("DrawerEmpty"), DrawerSize);
    const QImage withCD = LoadPicture(QStringLiteral("DrawerWithCD"), DrawerSize);
    const int h = DrawerSize.height();
    const QRect panel = FPanel->frameGeometry();
    FDrawerAnchor = mapFromGlobal(QPoint(panel.left() + 40, panel.bottom()));
    const QImage background = FStageBitmap.copy(QRect(FDrawerAnchor, DrawerSize));
    std::optional<QImage> cd;
    if (entry) cd = QueuePicture(FCDImage, QString::fromStdString(entry->Number));
    const QImage* cdPicture = cd ? &*cd : nullptr;
    for (int k = 1; k <= h; ++k) {
        DrawDrawer(background, empty, k, cdPicture);
        Delay(DrawerStepMs);
    }
    Delay(50);
    DrawDrawer(background, cd ? withCD : empty, h, nullptr);
    Delay(200);
    for (int k = h; k >= 0; --k) {
        DrawDrawer(background, cd ? withCD : empty, k, nullptr);
        Delay(k == h ? 250 : DrawerStepMs);
    }
    FDrawerFrame = QImage();
    update(QRect(FDrawerAnchor, DrawerSize));
}

// Background pictures

void TVocalioMain::LoadBackgroundImage(bool fromFile, const QString& source) {
    try {
        ::LoadBackgroundImage(source, FStageBitmap);
    } catch (const EPictureLoad&) {
        if (fromFile) throw;
        // The built-in picture did not come with the build: a plain white stage.
        QImage white(16, 16, QImage::Format_RGB32);
        white.fill(Qt::white);
        DrawBackground(white, FStageBitmap);
    }
}

void TVocalioMain::SelectImage() {
    const QString file = ChoosePictureFile();
    if (file.isEmpty()) return;
    try {
        LoadBackgroundImage(true, file);
        FSettings.BackgroundImageFile = file;
        TReg().WriteString(QStringLiteral("BackgroundImageFile"), file);
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
        return;
    }
    const bool wasPlaying = FSong->State() >= 2;
    if (wasPlaying) FSong->Pause();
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
    SetLyricTimerEnabled(false);
    if (FSlideShow.ChangeImage(FStageBitmap)) ShowNewBackground();
    if (timerWasEnabled) SetLyricTimerEnabled(true);
}

void TVocalioMain::ShowNewBackground() {
    if (!FSettings.TVMode && FPanel) FPanel->DrawBorder();
    repaint();
    TLyric* lyric = FSong->Lyric();
    if (lyric == nullptr) return;
    lyric->CaptureBackground();
    lyric->ClearAll();
    // The line being sung comes back with its sung part lit.
    if (!FSong->FirstLinePending && lyric->Index >= 1) {
        const int index = lyric->Index;
        lyric->Index = index - 1;
        lyric->DrawCurrent(true);
        lyric->Index = index;
    }
}

void TVocalioMain::BackgroundImageChanged(bool redraw) {
    if (!redraw) return;
    repaint();
    if (TLyric* lyric = FSong ? FSong->Lyric() : nullptr) {
        lyric->CaptureBackground();
        lyric->DrawCurrent(false);
    }
}
