#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "album/Album.h"
#include "app/Background.h"
#include "app/PerformanceLoop.h"
#include "app/Reg.h"
#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"
#include "scoring/Mic.h"
#include "scoring/Score.h"

class QMenu;
class QAction;
class TFrmControlPanel;
class TImageButton;
class TMidiKar;
class TThreadedTimer;
class TScreenSaverInhibitor;
class TPitchGuide;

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
    // Shows the score window (and the details window when asked for) over the stage and returns
    // the score; unset: the program's own modal windows.
    std::function<int(std::vector<TSillable>& syllables, const TScoreOptions& options,
                      QWidget* parent)>
        RunScore;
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
// picture, with the cue light and the row of reserved songs. It owns the karaoke song, the
// microphone, the reservation queue, the lyric timer and the control panel.
class TVocalioMain : public QWidget, private IPerformanceStage {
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
    // The text of a second instance: "path*path*"; reserves the songs and may start the first.
    void ReceiveHandOff(const QString& text);
    void PowerBtnClick();
    void MinimizeBtnClick();

    // Performance loop.
    void LyricTimerTimer();
    void Espere();
    void Atencao();
    void Cante();
    void Reset();
    void KaraokePlay();
    void KaraokePause();
    void KaraokeRewind();
    // May be raised on the player's timer thread: the work then moves to the GUI thread.
    void KaraokeStop();
    void MicrophoneTimerTimer();
    // After a scored song: the score window opens 100 ms later, then the queue goes on.
    void ExibeScore();
    void TimerScoreTimer();
    // From the end of a scored song until its score window has closed: no other song may start
    // meanwhile, or the window would score the wrong lyric.
    bool ScorePending() const { return FScorePending; }
    bool MicrophoneTimerActive() const;
    void ShowStageMessage(const QString& text, int ms);
    void ShowStageGauge(const QString& text, int percent, int ms);
    void TVLabelTimerTimer();

    // Reservation queue.
    void RefreshQueueDisplay();
    void PlayNextReserved();
    void TocarImediatamenteClick(int index);
    void PrimeiraDaFilaClick(int index);
    void UltimaDaFilaClick(int index);
    void CancelarReservaClick(int index);
    void CancelarTodasClick();
    // Reserves the songs among the files and redraws the queue; nothing starts.
    void DropFiles(const QStringList& paths);
    // Reserves the song of a line of the album list, or of an album number (which the caller
    // found in the album); nothing without an album, a line or a song of that number.
    void ReserveIndex(int index);
    void ReserveNumber(int number);
    // Loads and starts one song; false when it could not be played (the user was told why).
    bool PlayEntry(const TMusicInfo& entry);

    // A message box with an OK button, or the services' stand-in.
    void ShowMessage(const QString& text);
    // A message box with Yes and No; true for Yes.
    bool AskYesNo(const QString& title, const QString& text, bool warning);
    QString ChooseFolder(const QString& caption, const QString& folder);
    // "PAUSADO" over the stage (TV mode, where the panel is not seen).
    void ShowPauseLabel(bool visible);

    // Background pictures.
    // A picture file (EPictureLoad when it cannot be read), or the built-in picture, which falls
    // back to a plain white stage.
    void LoadBackgroundImage(bool fromFile, const QString& source);
    // The picture dialog: the chosen picture becomes the stage's fixed picture.
    void SelectImage();
    void ChangeImage() override;
    void BackgroundImageChanged(bool redraw);

    // Enabling and disabling the lyric timer; the control panel resumes a paused song with it.
    void SetLyricTimerEnabled(bool enabled) override;
    // Shows the cue light's picture; the control panel puts the light out when it resets it.
    void ShowCueLight(TCueLight light) override;
    bool LyricTimerEnabled() const;

    TMidiKar& Song() { return *FSong; }
    TSlideShow& SlideShow() { return FSlideShow; }
    TMicrophone* Microphone() { return FMicrophone; }
    // The cue light, which the control panel also moves as the song's progress indicator.
    QLabel* Semaforo() { return FSemaforo; }
    TFrmControlPanel* ControlPanel() { return FPanel; }
    TPerformanceLoop& Loop() { return *FLoop; }
    const TMainSettings& Settings() const { return FSettings; }
    // The album folder kept in the settings (the album has been built from it).
    void SetAlbumDir(const QString& folder) { FSettings.AlbumDir = folder; }
    QImage& StageBitmap() { return FStageBitmap; }
    // The cue light's current picture, the queue pictures and the menu (for the tests).
    TCueLight CueLight() const { return FCueLight; }
    const std::vector<QPointer<TMusicInList>>& QueueImages() const { return FQueueImages; }
    QMenu* QueueMenu() { return FPopupMenu2; }
    // The entries of the queue menu, in order: play now, first, last, cancel, cancel all.
    QList<QAction*> QueueMenuActions() const;
    bool QueueBusy() const { return FQueueBusy; }
    bool TVMode() const { return FSettings.TVMode; }
    void SetMidiLatency(int32_t ms) { FLoop->MidiLatency = ms; }
    // The live pitch guide above the lyrics ("Guia de afinação").
    void SetPitchGuide(bool on);
    TPitchGuide& PitchGuide() { return *FPitchGuide; }

    // Index 0 plays next. Entries are kept by value: the album's rebuild may drop its own.
    std::vector<TMusicInfo> Queue;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormCreate(const QStringList& songs);
    void FormClose();
    void UpdateScreenSaver();
    void CreateControlPanel();
    void CreateButtons();
    TImageButton* MakeStageButton(const QString& name, const QString& picture);
    void CreateCueLight();
    void CreateQueueMenu();
    void CreateTVLabels();
    void DisableMicrophoneAfterDelay(int32_t ms) override;
    void StepAgainIn(int32_t ms) override;
    QWidget* DialogParent();
    int KeyShift() const override;
    void DoKaraokeStop();
    // The song stopped: a microphone still listening to the last note stops now, and the
    // measurement of the syllable being sung is kept, before anything scores the song.
    void FinishMeasurement();
    void SetInputEnabled(bool enabled);
    TScoreOptions ScoreOptions();
    // Appends the song files among paths to the queue; returns how many. No redraw.
    int ReserveSongFiles(const QStringList& paths);
    void MusicInListClick(TMusicInList* picture);
    void PopupMenu2Popup(int index);
    void DrawerAnimation(const std::optional<TMusicInfo>& entry);
    void DrawDrawer(const QImage& background, const QImage& drawer, int rows, const QImage* cd);
    QPoint QueueOrigin() const;
    QString ChoosePictureFile();
    // The stage's new picture on screen, with the lyric's backgrounds taken again.
    void ShowNewBackground();
    void CreatePitchGuide();
    // The guide takes the song that starts: its melody and where its lyric lines are.
    void ShowSongOnPitchGuide();

    TStageServices FServices;
    TMainSettings FSettings;
    TSlideShow FSlideShow;
    bool FStartRefused = false;
    bool FDestroying = false;
    bool FFirstShow = true;
    bool FQueueBusy = false;
    bool FScorePending = false;
    QImage FStageBitmap;
    std::unique_ptr<TMidiKar> FSong;
    std::unique_ptr<TPerformanceLoop> FLoop;
    TThreadedTimer* FLyricTimer = nullptr;
    TMicrophone* FMicrophone = nullptr;
    TPitchGuide* FPitchGuide = nullptr;
    TFrmControlPanel* FPanel = nullptr;
    std::unique_ptr<TScreenSaverInhibitor> FScreenSaver;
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
    // The drawer between two songs, drawn over the stage while it moves.
    QImage FDrawerFrame;
    QPoint FDrawerAnchor;
};
