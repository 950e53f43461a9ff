#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "album/Album.h"
#include "karaoke/Lyrics.h"
#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"

class TMidiKar;

// What the show is made with: where the lyrics are drawn, and the song's clock and timer (the
// system's unless a test gives its own).
struct TShowSetup {
    QImage* StageBitmap = nullptr;
    QFont LyricFont;
    TLyric::TInvalidate Invalidate;
    int32_t OutputPort = 0;
    Clock* SongClock = nullptr;
    std::function<std::unique_ptr<PeriodicTimer>()> MakeSongTimer;
};

// The show: the reservation queue, the current song and its life (load, play, pause, stop, the
// next song, the score that is due), tempo and key. The rules of a song's life are decided here
// and nowhere else; the windows (the stage, the control panel, the score windows), the keys of
// both modes and the phone page call this object and follow its signals. It has no window and
// never runs the event loop itself: what takes time (the interlude between two songs, the score
// window) is the windows' to show, and they say when it is over.
//
// Song events raised on the player's thread (the song's end) are taken over to this object's
// thread before anything is decided. Everything else happens on that (the GUI) thread.
class TShowController : public QObject {
    Q_OBJECT
  public:
    explicit TShowController(const TShowSetup& setup, QObject* owner = nullptr);
    ~TShowController() override;

    TMidiKar& Song() { return *FSong; }
    const TMidiKar& Song() const { return *FSong; }
    // 0 stopped, 1 paused, 2 playing, 3 fast-forwarding.
    int State() const;

    // The album the numbers are looked up in (the song list's); null while there is none.
    void SetAlbum(TAlbum* album) { FAlbum = album; }
    TAlbum* Album() const { return FAlbum; }

    // ---- The reservation queue (index 0 plays next) ----
    const std::vector<TMusicInfo>& Queue() const { return FQueue; }
    // Appends the song files among the paths; how many.
    int ReserveFiles(const QStringList& paths);
    // Appends the album's song of that number; its place in the queue (1-based), or nothing
    // when the album has no such song (or there is no album).
    std::optional<int> ReserveNumber(int number);
    void ReserveEntry(const TMusicInfo& entry);
    void MoveToFront(int index);
    void MoveToBack(int index);
    void CancelReservation(int index);
    void CancelAll();
    // The reservation at Index plays now.
    void PlayNow(int index);
    // A second start's songs: reserved, and when nothing played the first starts. How many.
    int ReceiveHandOff(const QStringList& paths);

    // ---- The song's life ----
    // The next reservation plays (the one playing stops). The windows' interlude runs first;
    // a reservation that cannot be played is reported and the next one tried.
    void PlayNext();
    // Loads and starts one song; false when it could not be played (the user was told why).
    bool PlayEntry(const TMusicInfo& entry);
    // Loading the next song (from PlayNext until it plays or the queue is spent).
    bool Loading() const { return FLoading; }
    void Play();  // a stopped song: the next reservation; a paused one: goes on
    void Pause();
    void Stop();
    void Rewind();
    void FastForward(bool on);

    // From the end of a scored song until its score window has closed: no other song may start
    // meanwhile, or the window would score the wrong lyric.
    bool ScorePending() const { return FScorePending; }
    // The score window has closed: the queue goes on.
    void ScoreShown();
    // Whether the song that plays is scored (set by the options: a difficulty other than none).
    std::function<bool()> ScoringOn;

    // Shown between two songs (the drawer bringing the next one); the windows call Done once it
    // is over. Unset: no interlude.
    std::function<void(const std::optional<TMusicInfo>& next, std::function<void()> done)>
        Interlude;

    // ---- Tempo and key (both back to normal when a song stops) ----
    int Tempo() const;
    void SetTempo(int percent);
    int KeyShift() const { return FKeyShift; }
    void SetKeyShift(int semitones);

    // ---- The end ----
    // Ends the show: the song stops without the queue going on, a pending interlude or score
    // is let go. Nothing starts any more.
    void EndShow();
    bool Ending() const { return FEnding; }

  signals:
    void QueueChanged();
    void SongStarted();
    void SongPaused();
    void SongRewound();
    // The song stopped (its end, or stopped); ScoreDue follows when it is to be scored.
    void SongStopped();
    void ScoreDue();
    void LoadingChanged(bool loading);
    void TempoChanged(int percent);
    void KeyShiftChanged(int semitones);
    // A message box for the user.
    void Message(const QString& text);

  private:
    void SongEnded();
    void GoOnAfterInterlude(std::optional<TMusicInfo> next, bool firstTry);
    void FinishLoading();
    bool BrokenOffEarly() const;

    std::unique_ptr<TMidiKar> FSong;
    std::vector<TMusicInfo> FQueue;
    TAlbum* FAlbum = nullptr;
    int FKeyShift = 0;
    bool FLoading = false;
    bool FScorePending = false;
    bool FEnding = false;
};

// .kar, .mid, .rmi and .st3, letter case aside.
bool IsSongFile(const QString& path);
