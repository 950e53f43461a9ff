#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "album/Album.h"

class QKeyEvent;
class TMusicListBox;
class TOptionsMenu;
class TVocalioMain;

// The control panel: the small window that drives playback beside the stage. It owns the album's
// song list, keeps the key shift, shows short messages in its display and answers the stage's
// notifications (music start, stop, pause, rewind).
class TFrmControlPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* IdleText = "*** V O C A L I O ***";

    // A window of its own, owned by the stage; builds the album of the stage's album folder.
    explicit TFrmControlPanel(TVocalioMain& main);
    ~TFrmControlPanel() override;

    // Appends a song named by its path to the stage's queue (no album number); no redraw.
    void ReserveFile(const QString& path);
    // Loads and starts an entry through the song list; loading errors pass on as exceptions.
    void PlayMusicInfo(const TMusicInfo& info);

    void OnMusicStart();
    void OnMusicStop();
    void OnMusicPause();
    void OnMusicRewind();

    // The stage's frame, drawn into its stage bitmap after its picture changed.
    void DrawBorder();
    // Stops the song and closes the stage and the panel: the program ends.
    void PowerBtnClicked();

    void FormKeyDown(QKeyEvent* event);
    void FormKeyUp(QKeyEvent* event);
    void TVModeKeyDown(QKeyEvent* event);

    void DisplayShortMsg(const QString& text, int ms);
    void CancelShortMsgDisplay();
    void ResetDisplayText();
    QString DisplayText() const { return FDisplayLbl->text(); }

    // A paused song plays on: the microphone listens again, the lyric timer runs.
    void ResumeSong();

    // Semitones, -24..+24.
    int KeyShift() const { return FKeyShift; }
    // The song is measured and scored (a difficulty other than "Sem pontuação").
    bool ScoringOn() const;
    TMusicListBox& MusicListBox() { return *FMusicListBox; }
    TOptionsMenu& OptionsMenu() { return *FPopupMenu1; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShortMsgTimerTimer();
    void StartMicrophone();
    void StopMicrophone();
    // Read before the stop resets the lyric: a song broken off before two thirds of its
    // syllables gives neither a score nor the next reserved song.
    bool BrokenOffEarly() const;

    TVocalioMain& FMain;
    QLabel* FDisplayLbl = nullptr;
    QTimer* FShortMsgTimer = nullptr;
    TMusicListBox* FMusicListBox = nullptr;
    TOptionsMenu* FPopupMenu1 = nullptr;
    int FKeyShift = 0;
};
