#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "album/Album.h"
#include "common/Background.h"
#include "common/Reg.h"
#include "common/ScreenChoice.h"
#include "panel/StageView.h"
#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"
#include "scoring/Mic.h"
#include "scoring/Score.h"
#include "show/PerformanceLoop.h"
#include "show/ShowController.h"

class QMenu;
class QAction;
class TFrmControlPanel;
class TImageButton;
class TMidiKar;
class TThreadedTimer;
class TScreenSaverInhibitor;
class TPitchGuide;
class TPhoneRemote;
class TRoomBadge;
class TShowDesk;

// What the stage takes from the outside world; tests replace parts of it. Unset members take the
// program's own: the system clock and timer for the song, message boxes, the microphone's defaults.
struct TStageServices {
    Clock* SongClock = nullptr;
    std::function<std::unique_ptr<PeriodicTimer>()> MakeSongTimer;
    TMicrophoneServices Microphone;
    // A message box with an OK button (information or warning).
    std::function<void(const QString& text)> ShowMessage;
    // The picture dialog (title, filter, starting folder); empty when cancelled.
    std::function<QString(const QString& title, const QString& filter, const QString& folder)>
        ChoosePictureFile;
    // A question with Yes and No (warning or question box); true for Yes.
    std::function<bool(const QString& title, const QString& text)> AskYesNo;
    // The folder dialog (caption, starting folder); empty when cancelled.
    std::function<QString(const QString& caption, const QString& folder)> ChooseFolder;
    // The drawer animation between two songs (off in tests that do not look at it).
    bool DrawerAnimation = true;
    // Shows the score window (and the details window when asked for, after beforeDetails) over
    // the stage and returns the score; unset: the program's own modal windows.
    std::function<int(std::vector<TSillable>& syllables, const TScoreOptions& options,
                      QWidget* parent, const std::function<void()>& beforeDetails)>
        RunScore;
    // The screens the stage and the panel may stand on (not owned); unset: the desktop's.
    TScreenList* Screens = nullptr;
};

// A reserved song on the stage: a CD with the song's album number, or "+n..." for the songs past
// the ninth. Clicking it opens the queue menu.
class TMusicInList : public QLabel {
  public:
    // overflowCount 0: the picture of entry (Index = index); else the "+n..." picture, no menu.
    TMusicInList(QWidget* owner, bool hasMenu, const TMusicInfo& entry, int overflowCount,
                 const QImage& picture, int index);

    int Index;
    TMusicInfo Entry;
    QString FileName;
    bool HasMenu;
    QString Text;  // the number, or "+n..."
    std::function<void(TMusicInList*)> OnClick;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The stage: the borderless full-screen window on which the lyrics light up over the background
// picture, with the cue light and the row of reserved songs. It owns the show (the queue and the
// karaoke song, which it follows and draws), the microphone, the lyric timer and the control
// panel. Closing it ends the show; its windows go once the event that closed it is over.
class TVocalioMain : public QWidget, private IPerformanceStage, private IStageView {
    Q_OBJECT
  public:
    // Runs FormCreate: the songs named are reserved and the first one starts.
    explicit TVocalioMain(const QStringList& songs, TStageServices services = {});
    ~TVocalioMain() override;

    // False when start-up was refused (too few colours); the program then ends.
    bool StartRefused() const { return FStartRefused; }

    // Start-up and single instance.
    void FormShow();
    void FormActivate();
    // The songs of a second start: reserves them and may start the first; the stage comes to
    // the front.
    void ReceiveHandOff(const QStringList& paths);
    void PowerBtnClick();
    void MinimizeBtnClick();
    // The power button's way out: the show ends and the windows close once the present event
    // is over.
    void CloseShow() override;

    // Performance loop.
    void LyricTimerTimer();
    void Espere();
    void Atencao();
    void Cante();
    void Reset();
    // What the show does, on the stage.
    void KaraokePlay();
    void KaraokePause();
    void KaraokeRewind();
    void KaraokeStop();
    void MicrophoneTimerTimer();
    // After a scored song: the score window opens 100 ms later, then the show goes on.
    void ExibeScore();
    void TimerScoreTimer();
    bool MicrophoneTimerActive() const;
    void ShowStageMessage(const QString& text, int ms) override;
    void ShowStageGauge(const QString& text, int percent, int ms) override;
    void TVLabelTimerTimer();

    // Reservation queue: the pictures of the reserved songs and their menu.
    void RefreshQueueDisplay();
    void TocarImediatamenteClick(int index);
    void PrimeiraDaFilaClick(int index);
    void UltimaDaFilaClick(int index);
    void CancelarReservaClick(int index);
    void CancelarTodasClick();
    // Reserves the songs among the files; nothing starts.
    void DropFiles(const QStringList& paths);

    // A message box with an OK button, or the services' stand-in.
    void ShowMessage(const QString& text) override;
    // A message box with Yes and No; true for Yes.
    bool AskYesNo(const QString& title, const QString& text, bool warning) override;
    QString ChooseFolder(const QString& caption, const QString& folder) override;

    // Background pictures.
    // A picture file (EPictureLoad when it cannot be read), or the built-in picture, which falls
    // back to a plain white stage.
    void LoadBackgroundImage(bool fromFile, const QString& source);
    // The picture dialog: the chosen picture becomes the stage's fixed picture.
    void SelectImage() override;
    void ChangeImage() override;
    void BackgroundImageChanged(bool redraw);

    // Enabling and disabling the lyric timer; the control panel resumes a paused song with it.
    void SetLyricTimerEnabled(bool enabled) override;
    // Shows the cue light's picture; the control panel puts the light out when it resets it.
    void ShowCueLight(TCueLight light) override;
    bool LyricTimerEnabled() const override;

    TShowController& Show() { return *FShow; }
    TMidiKar& Song() { return FShow->Song(); }
    TSlideShow& SlideShow() override { return FSlideShow; }
    TMicrophone* Microphone() override { return FMicrophone; }
    // The cue light, which the control panel also moves as the song's progress indicator.
    QLabel* Semaforo() { return FSemaforo; }
    TFrmControlPanel* ControlPanel() { return FPanel; }
    TPerformanceLoop& Loop() override { return *FLoop; }
    // Reservations from the guests' phones, with the room code in the stage's corner; none
    // before the control panel is made and once the stage closes.
    TPhoneRemote* PhoneRemote() override { return FRemote; }
    const TMainSettings& Settings() const { return FSettings; }
    QString AlbumDir() const override { return FSettings.AlbumDir; }
    void SetAlbumDir(const QString& folder) override { FSettings.AlbumDir = folder; }
    int OutputPortNo() const override { return FSettings.OutputPortNo; }
    QImage& StageBitmap() override { return FStageBitmap; }
    // The cue light's current picture, the queue pictures and the menu (for the tests).
    TCueLight CueLight() const { return FCueLight; }
    const std::vector<QPointer<TMusicInList>>& QueueImages() const { return FQueueImages; }
    QMenu* QueueMenu() { return FPopupMenu2; }
    // The entries of the queue menu, in order: play now, first, last, cancel, cancel all.
    QList<QAction*> QueueMenuActions() const;
    bool TVMode() const override { return FSettings.TVMode; }
    void SetMidiLatency(int32_t ms) { FLoop->MidiLatency = ms; }
    // The live pitch guide above the lyrics ("Guia de afinação").
    void SetPitchGuideEnabled(bool on) override;
    TPitchGuide& PitchGuide() { return *FPitchGuide; }

    // Screens: the stage stands on the one the host chose (the primary until then), the panel on
    // another when there is one; both follow the screens as they come and go.
    QStringList StageScreenCaptions() const override;
    int StageScreenIndex() const override;
    void ChooseStageScreen(int index) override;
    QScreen* StageScreen() const { return FStageScreen; }
    QScreen* PanelScreen() const { return FPanelScreen; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormCreate(const QStringList& songs);
    // Finds the screens of the stage and the panel and puts both windows there.
    void PlaceWindows();
    void ChooseScreens();
    void PlaceControlPanel();
    // The panel stands on a screen other than the stage's.
    bool PanelApart() const;
    // The stage's size changed: a new picture of that size, the background drawn again, the
    // lyric laid out again with the line being sung, and everything on the stage placed again.
    void StageSizeChanged();
    void PlaceStageChildren();
    // The background picture shown now, drawn again into the stage's picture.
    void DrawShownBackground();
    // The lyric's lines drawn again over a new background: the line being sung with its sung
    // part lit, or the first line shown before its first syllable; none before or after them.
    void DrawLyricAgain();
    void FormClose();
    void UpdateScreenSaver();
    void CreateControlPanel();
    void CreateButtons();
    TImageButton* MakeStageButton(const QString& name, const QString& picture);
    void CreateCueLight();
    void CreateQueueMenu();
    void CreateTVLabels();
    void CreatePhoneRemote();
    void DisableMicrophoneAfterDelay(int32_t ms) override;
    void StepAgainIn(int32_t ms) override;
    QWidget* DialogParent();
    int KeyShift() const override;
    // IStageView
    QWidget* StageWindow() override { return this; }
    QRect StageGeometry() const override { return geometry(); }
    void UpdateStage() override { update(); }
    QLabel* CueLightLabel() override { return FSemaforo; }
    void ShowQueue() override { RefreshQueueDisplay(); }
    void FollowTheShow();
    // "PAUSADO" over the stage (TV mode, where the panel is not seen).
    void ShowPauseLabel(bool visible);
    // The song stopped: a microphone still listening to the last note stops now, and the
    // measurement of the syllable being sung is kept, before anything scores the song.
    void FinishMeasurement();
    void SetInputEnabled(bool enabled) override;
    TScoreOptions ScoreOptions();
    void MusicInListClick(TMusicInList* picture);
    void PopupMenu2Popup(int index);
    // The drawer between two songs brings the next one's disc, in steps on a timer; Done when it
    // has closed again (never when the stage closes meanwhile).
    void DrawerAnimation(const std::optional<TMusicInfo>& entry, std::function<void()> done);
    void DrawerStep();
    void DrawDrawer(const QImage& drawer, int rows, const QImage* cd);
    // Where the row of reserved songs hangs: under the panel, or in the stage's top left corner
    // when the panel is not over the stage.
    QPoint QueueAnchor() const;
    QPoint QueueOrigin() const;
    QString ChoosePictureFile();
    // The stage's new picture on screen, with the lyric's backgrounds taken again.
    void ShowNewBackground();
    void CreatePitchGuide();
    // The guide takes the song that starts: its melody and where its lyric lines are.
    void ShowSongOnPitchGuide();

    TStageServices FServices;
    std::unique_ptr<TScreenList> FSystemScreens;
    TScreenList* FScreens = nullptr;
    TStageScreenSetting FStageScreenSetting;
    QPointer<QScreen> FStageScreen;
    QPointer<QScreen> FPanelScreen;
    // The fixed picture or slide shown now; empty for the built-in picture.
    QString FShownPicture;
    TMainSettings FSettings;
    TSlideShow FSlideShow;
    bool FStartRefused = false;
    bool FDestroying = false;
    bool FFirstShow = true;
    QImage FStageBitmap;
    std::unique_ptr<TShowController> FShow;
    std::unique_ptr<TPerformanceLoop> FLoop;
    TThreadedTimer* FLyricTimer = nullptr;
    TMicrophone* FMicrophone = nullptr;
    TPitchGuide* FPitchGuide = nullptr;
    TFrmControlPanel* FPanel = nullptr;
    QPointer<TFrmControlPanel> FClosedPanel;  // closed, on its way out
    std::unique_ptr<TScreenSaverInhibitor> FScreenSaver;
    std::unique_ptr<TShowDesk> FDesk;
    TPhoneRemote* FRemote = nullptr;
    TRoomBadge* FRoomBadge = nullptr;
    QTimer* FMicrophoneTimer = nullptr;
    // One extra step of the lyric loop when a syllable falls due between two ticks.
    QTimer* FStepTimer = nullptr;
    QTimer* FTimerScore = nullptr;
    QTimer* FTVLabelTimer = nullptr;
    QLabel* FSemaforo = nullptr;
    QLabel* FTVLabel = nullptr;
    QLabel* FTVGauge = nullptr;
    QLabel* FLabelPause = nullptr;
    TImageButton* FPowerBtn = nullptr;
    TImageButton* FMinimizeBtn = nullptr;
    TCueLight FCueLight = TCueLight::Off;
    QImage FCueImages[4];
    QImage FCDImage;
    QMenu* FPopupMenu2 = nullptr;
    std::vector<QPointer<TMusicInList>> FQueueImages;
    // The drawer between two songs, drawn over the stage while it moves: its frames still to
    // come (how far it is open, its picture, the disc in it, how long the frame stays).
    struct TDrawerFrame {
        int Rows;
        QImage Drawer;
        std::optional<QImage> Disc;
        int Ms;
    };
    std::vector<TDrawerFrame> FDrawerFrames;
    size_t FDrawerNext = 0;
    QImage FDrawerBackground;
    std::function<void()> FDrawerDone;
    QTimer* FDrawerTimer = nullptr;
    QImage FDrawerFrame;
    QPoint FDrawerAnchor;
};
