#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "album/Album.h"
#include "karaoke/Sillable.h"

class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class TAudio;
class TMusicListBox;
class TOptionsMenu;
class TPanelImage;
class TShowController;
class IStageView;

// The control panel's layout, in pixels of its background picture. The panel shows its upper
// ShortHeight rows until the song list unfolds the rest.
namespace panel {
constexpr int Width = 530;
// The panel's corner from the stage's corner, or from its own screen's when it stands apart.
constexpr int Inset = 20;
constexpr int FullHeight = 276;
constexpr int ShortHeight = 91;
// Knob tops travel between these (the top is loudest); every slider shares them.
constexpr int SliderTopLimit = 13;
constexpr int SliderBottomLimit = 50;
constexpr int KnobHeight = 8;
// Columns of the master, microphone and MIDI sliders, then of the sixteen channels.
constexpr int MasterColumn = 243;
constexpr int MicrophoneColumn = 263;
constexpr int MidiColumn = 283;
constexpr int MixerColumnWidth = 16;
constexpr int ChannelColumn = 311;
constexpr int ChannelColumnStep = 13;
constexpr int ChannelColumnWidth = 11;
// The "M" and "P" markers sit over their channel's column.
constexpr int MarkerLeft = 309;
// A press on the background moves a knob from this far above the travel to this far below.
constexpr int SweepAbove = 8;
constexpr int SweepBelow = 16;
// The stage's frame: edge pieces repeated along the edges, corners, and the two pieces on the
// bottom edge between which the cue light travels.
constexpr int BorderEdge = 6;
constexpr int BorderTile = 32;
constexpr int BorderCorner = 20;
constexpr int TrackEndWidth = 10;
constexpr int TrackEndHeight = 48;
// The digits of a song number the number field takes, and how long "Reservando:" stays up waiting
// for the next one.
constexpr int NumberEditMaxLength = 5;
constexpr int ReservingMs = 5000;
// How long a setting's message stays on the stage in TV mode.
constexpr int StageMessageMs = 3000;
constexpr int DrumChannel = 9;  // channel 10
}  // namespace panel

// The panel's arithmetic, apart from its widgets.
namespace panelmath {
// The tempo after a click with the step chosen at mouse down: a positive step acts below 400 %,
// a negative one above 10 % (the limit is tested before the step, so 395 + 10 gives 405).
int SteppedTempo(int tempo, int step);
// The key shift after a step, within -24..+24.
int SteppedKey(int key, int step);
// "+2", "-3", "0".
QString KeyText(int key);
// The slider value 0..127 of a knob top (127 at the top limit).
double SliderValue(int knobTop);
// The knob top that shows a mixer level 0..65535, or a channel volume 0..127.
int KnobTopForLevel(int level);
int KnobTopForChannelVolume(int volume);
// The song's progress, 0..1; 0 for a song without length.
double ProgressFraction(int32_t timeMs, int32_t lengthMs);
// The song position a cue light dropped at left stands for (64-bit: long, fine songs pass 2^31
// in the product).
int32_t SeekPosition(int left, int leftLimit, int rightLimit, int32_t lengthTicks);
// The syllable playback resumes at after a seek to position: the last one that starts at or
// before it; -1 before the first.
int ResumeSyllable(const std::vector<TSillable>& syllables, int32_t position);
// The display's scrolling text: 31 blanks, then the title with each line break as " *** ".
QString MarqueeText(const QString& title);
// "mm:ss" of a time in ms.
QString ElapsedText(int32_t ms);
// The lyric preview's lines: leading blank lines dropped, then each line joined to the next by
// " | " when the two make fewer than 61 characters (a line joins at most one follower), or kept
// alone before a blank line.
QStringList PackPreviewLines(QStringList lines);
// A keypad key as its digit whatever Num Lock says (with Num Lock off the keypad sends Home, End,
// the arrows...); -1 for any other key. Only keys with the keypad modifier count.
int KeypadDigit(int key, Qt::KeyboardModifiers modifiers);
// The digit of a key of the main keyboard or the keypad with Num Lock on; -1 for other keys.
int DigitKey(int key);
// The TV-mode entry after one more digit: the last five digits typed count.
QString EnteredDigits(const QString& entry, int digit);
}  // namespace panelmath

// The control panel: the small shaped window that drives playback beside the stage. It plays,
// pauses, stops, fast-forwards, rewinds and seeks (with the stage's cue light as the progress
// indicator), shows the song's title scrolling in its display and short messages over it, and
// moves tempo, key, the sixteen channel volumes and the system's master, microphone and MIDI
// volumes. It owns the album's song list and the mixer under its volume sliders, and answers the
// stage's notifications (music start, stop, pause, rewind).
class TFrmControlPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* IdleText = "*** V O C A L I O ***";
    static constexpr int DisplayInterval = 250;
    static constexpr int TrackerInterval = 1000;

    // The mixer bindings of the volume sliders.
    enum TBinding { bdMaster = 0, bdMidi = 1, bdMicrophone = 2 };

    // A window of its own, owned by the stage; builds the album of the stage's album folder and
    // gives it to the show, whose song it drives and follows. FirstTime and DifficultyLevel are
    // the settings.
    TFrmControlPanel(TShowController& show, IStageView& stage, bool firstTime, int difficultyLevel);
    ~TFrmControlPanel() override;

    // What the show does, on the panel.
    void OnMusicStart();
    void OnMusicStop();
    void OnMusicPause();
    void OnMusicRewind();

    // The stage's frame, drawn into its stage bitmap after its picture changed.
    void DrawBorder();
    // Stops the song and closes the stage and the panel: the program ends.
    void PowerBtnClicked();

    // The keyboard: the panel sees every key before its song list and number field, and the
    // stage passes its own. Normal mode imitates the buttons (holding a key holds the button);
    // TV mode drives everything from a distance with messages on the stage. True when the key
    // was used up and must not reach the control that has the focus.
    bool FormKeyDown(QKeyEvent* event);
    void FormKeyUp(QKeyEvent* event);
    void TVModeKeyDown(QKeyEvent* event);
    // F11: asks, then stores the other display mode and ends the program; it applies at the next
    // start.
    void DisplayModeSwitch();
    // The TV-mode entry (reserving or cancelling, and the digits so far) is dropped when its
    // message leaves the stage.
    void ClearTVEntry();
    bool TVCancelling() const { return FTVCancelling; }
    QString TVEntry() const { return FTVEntry; }

    // Number entry: the singer types a song's number and reserves it with Enter, or with "+" and
    // goes on typing the next one.
    void NumberEditEnter();
    void NumberEditExit();
    void NumberEditChange();
    // A character typed into the number field; false when it is dropped.
    bool NumberEditKeyPress(QChar key);
    bool ExistMusicNumber(const QString& text) const;
    bool NumberEntryActive() const { return FNumberEntryActive; }
    QLineEdit& NumberEdit() { return *FNumberEdit; }
    // Focus to the number field, the panel's window brought to the front.
    void StartNumberEntry();

    // The list panel under the short panel: the album's song list, its buttons and the lyric
    // preview of the selected song.
    void ListBtnClick();
    void ShowPanel2();
    void HidePanel2();
    bool ListShown() const { return FListShown; }
    // The scroll buttons page the list.
    void ScrollList(bool up);
    // Asks for a new album folder and builds its album; the old album stays when the folder holds
    // no songs.
    void OpenMusBtnClick();
    // The lyric preview of the list's selected song.
    void MusicListBoxClick();
    QString PreviewText() const;
    QString LabelExtText() const { return FLabelExt->text(); }
    QString LabelTimeText() const { return FLabelTime->text(); }
    bool ErrorSignShown() const { return !FErrorSign->isHidden(); }

    // Text display.
    void DisplayShortMsg(const QString& text, int ms);
    void CancelShortMsgDisplay();
    void ResetDisplayText();
    QString DisplayText() const { return FDisplayLbl->text(); }
    void DisplayTimerTimer();
    void ShortMsgTimerTimer();

    // Transport (the buttons' mouse handlers; the keyboard acts through them too).
    void RewBtnMouseDown();
    void RewBtnMouseUp();
    void PlayBtnMouseDown();
    void PlayBtnMouseUp();
    void PauseBtnMouseDown();
    void PauseBtnClick();
    void PauseBtnMouseUp();
    void StopBtnMouseDown();
    void StopBtnClick();
    void StopBtnMouseUp();
    void FwdBtnMouseDown();
    void FwdBtnMouseUp();

    // Progress: the stage's cue light travels between these limits as the song goes on; the
    // user drags it to seek.
    void TrackerTimerTimer();
    void AtualizaTracker(double fraction);
    void ResetTracker();
    int TrackerLeftLimit() const;
    int TrackerRightLimit() const;

    // Tempo and key.
    void TempoBtnMouseDown(bool plus, Qt::KeyboardModifiers modifiers);
    void TempoBtnClick(bool plus);
    void TempoLblClick();
    void KeyBtnMouseDown(bool plus, Qt::KeyboardModifiers modifiers);
    void KeyBtnClick(bool plus);
    void KeyLblClick();

    // Volumes.
    // A mixer slider moved to value (0..127): writes the line of the binding, keeping its
    // balance; nothing when the line cannot be read.
    void NewVolume(TBinding binding, int value);
    // A line of the mixer changed (here or elsewhere): its knob follows.
    void Audio1MixerChange(int destination, int source);
    // The knob of a channel slider (0..15) moved to top: the channel's volume follows (with
    // Alt or Ctrl, every accompaniment channel's).
    void ChannelSliderMoved(int channel, int top, bool allAccompaniment);
    TAudio* Audio() const { return FAudio; }

    // Opens the options menu under the menu button.
    void MenuBtnClick();
    // A paused song plays on: the microphone listens again, the lyric timer runs.
    void ResumeSong();

    // Semitones, -24..+24.
    int KeyShift() const;
    // MIDI channel (0..15) of the song's melody, -1 without one.
    int MelodyChannel() const { return FMelodyChannel; }
    // The song is measured and scored (a difficulty other than "Sem pontuação").
    bool ScoringOn() const;
    TMusicListBox& MusicListBox() { return *FMusicListBox; }
    TOptionsMenu& OptionsMenu() { return *FPopupMenu1; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct TMixerBinding {
        uint16_t ComponentType;
        int Destination = -1;
        int Source = -1;
        TPanelImage* Slider = nullptr;
    };

    void PreparaPainelDeControle();
    void CreateDisplay();
    void ShowCentredText(const QString& text);
    void ShowMarqueeText(const QString& text);
    static constexpr int DisplayFontPixels = 13;
    static constexpr int MinDisplayFontPixels = 8;
    void CreateTransport();
    void CreateTempoAndKey();
    void CreateSliders();
    void CreateMarkers();
    void CreateMusicList();
    void CreateNumberEntry();
    void CreateListPanel();
    void ShowListButtonFaces();
    // The album folder is the whole disk (the root or a mount point): the user is warned that
    // building its album takes long; false when the answer is No.
    bool ConfirmWholeDrive(const QString& folder);
    // The panel's client height: folded or unfolded.
    void SetClientHeight(int height);
    // The panel's own keys first; then, for the number field, its filter of what may be typed.
    bool NumberEditKeyEvent(QKeyEvent* event);
    void EndNumberEntry(QChar key);
    // The focus leaves the number field for the song list (or the panel, folded).
    void LeaveNumberEntry();
    // Reserves a number that the album has; the message for the display.
    QString ReserveTypedNumber(QChar key, const QString& text);
    // Normal-mode keys.
    void SpaceKey();
    void EscapeKey();
    // TV-mode keys.
    void TVEnterKey();
    void TVDigit(int digit);
    void TVVolumeKey(int sliderIndex, int step, const char* label);
    void TVPauseKey();
    void FindMixerLines();
    TPanelImage* MakeButton(const QString& name, const QString& picture, const QRect& place,
                            bool lit = false);
    QLabel* MakeLabel(const QString& name, const QString& text, const QRect& place,
                      Qt::Alignment alignment);

    // Play with nothing loaded and an empty queue: the song chosen in the list, when it is shown;
    // false when there is none.
    bool PlaySelectedSong();
    void ShowTempo();
    // A changed setting's message: on the panel's display, or large on the stage in TV mode.
    void ShowSettingMessage(const QString& text);
    void StartMicrophone();
    void StopMicrophone();
    // Read before the stop resets the lyric: a song broken off before two thirds of its
    // syllables gives neither a score nor the next reserved song.
    void FollowTheShow();
    void ApplyKeyShift(int key);
    void PrepareChannelSliders();
    void ShowAllChannelSliders();

    // Tracker drag on the cue light.
    void TrackerMouseDown();
    void TrackerMouseMove(int x);
    void TrackerMouseUp();
    void Seek();
    QLabel* CueLight() const;

    // Slider drag.
    void SliderMouseDown();
    void SliderMouseMove(TPanelImage* slider, int y, Qt::KeyboardModifiers modifiers);
    void SliderMouseUp();
    void MoveKnob(TPanelImage* slider, int top, Qt::KeyboardModifiers modifiers);
    void SweepSliders(QPoint position);

    TShowController& FShow;
    IStageView& FStage;
    QImage FBackground;
    // The window's shape unfolded: the picture's own outline.
    QRegion FShape;
    QLabel* FDisplayLbl = nullptr;
    QTimer* FDisplayTimer = nullptr;
    QTimer* FShortMsgTimer = nullptr;
    QTimer* FTrackerTimer = nullptr;
    QString FDisplayText;
    int FDisplayPosition = 1;
    // The title scrolls (or will again once a short message ends).
    bool FMarqueeOn = false;

    TPanelImage* FRewBtn = nullptr;
    TPanelImage* FPlayBtn = nullptr;
    TPanelImage* FPauseBtn = nullptr;
    TPanelImage* FStopBtn = nullptr;
    TPanelImage* FFwdBtn = nullptr;
    TPanelImage* FMenuBtn = nullptr;
    TPanelImage* FLabelPro = nullptr;
    QLabel* FTempoLbl = nullptr;
    QLabel* FKeyLbl = nullptr;
    TPanelImage* FMelodyMarker = nullptr;
    TPanelImage* FDrumMarker = nullptr;
    // Slider1..Slider3 are the mixer's, Slider4..Slider19 the channels 1..16.
    std::array<TPanelImage*, 19> FSliders{};
    std::array<TMixerBinding, 3> FBindings{};
    TAudio* FAudio = nullptr;
    bool FAudioLoading = true;

    bool FDragging = false;        // the cue light is held
    bool FMoved = false;           // and was moved
    bool FSliderDragging = false;  // a knob is held
    bool FSweeping = false;        // the mouse is down on the background
    int FTempoStep = 0;
    int FKeyStep = 0;
    int FMelodyChannel = -1;
    bool FDestroying = false;
    TMusicListBox* FMusicListBox = nullptr;
    TOptionsMenu* FPopupMenu1 = nullptr;

    QLineEdit* FNumberEdit = nullptr;
    TPanelImage* FListBtn = nullptr;
    TPanelImage* FScrUpBtn = nullptr;
    TPanelImage* FScrDnBtn = nullptr;
    TPanelImage* FOpenMusBtn = nullptr;
    TPanelImage* FPrintBtn = nullptr;
    QPlainTextEdit* FMemo1 = nullptr;
    QLabel* FLabelExt = nullptr;
    QLabel* FLabelTime = nullptr;
    QLabel* FErrorSign = nullptr;
    bool FListShown = false;
    bool FNumberEntryActive = false;  // TV mode: reserving
    bool FPreviewBusy = false;
    bool FTVCancelling = false;
    QString FTVEntry;
};
