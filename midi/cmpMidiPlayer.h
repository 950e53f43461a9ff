#pragma once

// Plays the song of a TTrackOutputs in real time. A periodic timer thread advances a
// TMidiIterator by the elapsed clock time, scaled by the tempo percentage and the fast-forward
// speed, and the iterator sends every channel message it passes to the tracks' output ports.
// The song time is the clock time since an anchor (the start, a move, a change of speed) times
// the rate, so no rounding accumulates: a song lasts its length over the tempo percentage.
//
// When every output's device schedules, the player also sends ahead: each tick, the messages
// of the next tick period and a margin go out with their due times (the event's time through
// the tempo map and the rate, on the clock), and the devices sound them on their own clocks.
// The position (Position, Time) stays where the listener is. Whatever moves or silences (a
// seek, a pause, a stop, a rewind, AllNotesOff, new outputs) first takes back what is
// scheduled and has not sounded. A tempo, speed or key change counts from the tick that finds
// it: what went ahead from the position on is taken back and sent again at the new rate or key.
//
// Threads: every property write and operation comes from the GUI thread; the tick runs on the
// timer's thread. The state, the position and the time, the speed, the tempo and the busy flags
// are atomics. The GUI never moves the position or silences notes under a running tick: it puts
// the player in its paused state, which the tick skips, and waits for a tick in progress to end.
//
// OnStop at the song's end fires on the timer thread. Its handler must only record the fact or
// post it to the GUI thread (a queued invocation), never wait for the GUI thread: the GUI may be
// inside Stop, waiting for that very tick to end. The other events fire on the thread of the
// call that caused them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "midi/cmpMidiIterator.h"
#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"

class TTrackOutputs;

enum class TPlayerState : int32_t {
    Stopped = 0,
    Paused = 2,
    Pausing = 3,  // transient, inside SetPaused
    Playing = 4,
    FastForwarding = 5,
};

class TMidiPlayer {
  public:
    using TNotifyEvent = std::function<void()>;

    static constexpr int32_t DefaultTimerResolution = 4;
    static constexpr int32_t PlaySpeed = 1;
    static constexpr int32_t FastForwardSpeed = 4;
    // Sent ahead beyond one tick period, so that a late tick still finds its messages out.
    static constexpr int32_t LookAheadMarginMs = 30;

    // The clock and the timer are the system's unless a test gives its own.
    explicit TMidiPlayer(Clock& timeSource = SystemClock(),
                         std::unique_ptr<PeriodicTimer> timer = nullptr);
    ~TMidiPlayer();  // stops
    TMidiPlayer(const TMidiPlayer&) = delete;
    TMidiPlayer& operator=(const TMidiPlayer&) = delete;

    // true while playing at normal speed. Writing true starts a stopped or paused player; false
    // stops a playing one; either value brings fast-forward back to normal speed.
    bool Play() const { return State() == TPlayerState::Playing; }
    void SetPlay(bool value);
    // true while fast-forwarding (4 times the speed, notes sounding). Writing true starts a
    // stopped or paused player fast; either value speeds up a playing one; false stops it.
    bool FastForward() const { return State() == TPlayerState::FastForwarding; }
    void SetFastForward(bool value);
    // true while paused. Writing (any value) pauses a playing or fast-forwarding player, which
    // keeps its position; SetPlay(true) resumes.
    bool Paused() const { return State() == TPlayerState::Paused; }
    void SetPaused(bool value);

    // Position in ticks. Writing it silences the notes, resets the controllers when moving back
    // (the iterator then replays the song's controllers up to the new position) and goes on in
    // the same state, without events.
    int32_t Position() const { return FIterator.Ticks(); }
    void SetPosition(int32_t t);
    // Position in milliseconds.
    int32_t Time() const { return FIterator.Time(); }
    // The song's time that is being heard now, in milliseconds: while the player moves, the
    // song's clock less the time the outputs' devices take to play what they are sent (just
    // after a start or a move, a little before where it began: its sound is still on its way);
    // the position otherwise. What is shown in time with the music follows this.
    int32_t HeardTime() const;

    // Kept for the setting's sake: the timer thread sleeps until absolute deadlines on the
    // monotonic clock, so there is no system-wide resolution to request. Never below MinPeriod.
    int32_t TimerPeriod() const { return FTimerPeriod; }
    void SetTimerPeriod(int32_t value);
    int32_t MinPeriod() const { return FMinPeriod; }
    // Interval of the playback timer in ms; used from the next start. An interval below 1 ms
    // makes starting fail (stopped, OnStop).
    int32_t TimerResolution() const { return FTimerResolution; }
    void SetTimerResolution(int32_t value) { FTimerResolution = value; }

    // What is played; not owned. Writing other outputs rewinds, then stops the player.
    TTrackOutputs* TrackOutputs() const { return FTrackOutputs; }
    void SetTrackOutputs(TTrackOutputs* value);

    // Real-time scheduling for the playback ticks while playing (when the system allows it).
    bool BoostPriority() const { return FBoostPriority; }
    void SetBoostPriority(bool value) { FBoostPriority = value; }

    // Playback speed in percent; counts from the next tick on.
    int32_t TempoPercent() const { return FTempoPercent.load(); }
    void SetTempoPercent(int32_t value) { FTempoPercent = value; }

    // Stop by itself when the song ends (true by default).
    bool StopAtEnd() const { return FStopAtEnd.load(); }
    void SetStopAtEnd(bool value) { FStopAtEnd = value; }

    TPlayerState State() const { return FState.load(); }
    int32_t Speed() const { return FSpeed.load(); }
    bool EndOfSong() const { return FIterator.EndOfSong(); }
    const TMidiIterator& Iterator() const { return FIterator; }

    // Moves to a musical position (bars and beats from 0) of the outputs' song, silencing notes.
    void MoveToBarBeat(int32_t bar, int32_t beat, int32_t tick);
    // Silences the notes, goes back to the song's start and fires OnRewind; the state stays.
    void Rewind();
    // Stops the timer, silences the notes and remembers the position; OnStop.
    void Stop();
    // Passed to the track outputs (safe while playing).
    void AllNotesOff();
    void ResetControllers();
    // Stops, then takes the outputs' song when they are active (else no song).
    void Resync();
    // The outputs' song was loaded anew (the same object may hold another song now): stops and
    // takes it at its start, with nothing of the last song's position carried over.
    void NewSong();
    // The song moves onto other outputs where it stands (another output device mid-song):
    // Change rebuilds the outputs while the ticks are held and the notes silenced; the new
    // outputs are then brought to the position (the song's programs and controllers up to it,
    // no notes) and the player goes on in its state, without an event.
    void ReplaceOutputs(const std::function<void()>& change);
    // Ends the timer's ticks (waiting for one in progress) without a state change or an event,
    // so that an owner going away can then drop its handlers safely.
    void StopTicks() { FTimer->Stop(); }

    TNotifyEvent OnStop, OnPause, OnPlay, OnFastForward, OnRewind;

  private:
    class THoldTicks;

    void Start(int32_t mode);
    void Tick();
    void SetState(TPlayerState s);
    // Waits until a tick in progress on the timer thread has finished (not when called from it).
    void WaitForTick() const;
    // Takes back what was sent ahead, then ends the outputs' notes.
    void SilenceOutputs();
    void ResetOutputControllers();
    int64_t CurrentRate() const;  // tempo percent times speed
    int64_t SongMicrosecondsAt(int64_t clockUs) const;
    // Anchors the song's time (the position) at the clock time given.
    void Rebase(int64_t clockUs);
    // After a move under held ticks: the song's time starts again from the position now.
    void GoOnFromPosition(const THoldTicks& hold);
    void SendAhead(int64_t clockUs);
    int64_t LookAheadUs() const;
    // The clock time a moment of song time (microseconds) sounds at.
    int64_t DueMicroseconds(int64_t songUs) const;
    // Moves the iterator's cursors back to the position. Silencing, the devices forget all
    // they hold (the silence follows); otherwise only what is due at the position or later,
    // which is then sent again.
    void TakeBackAhead(bool silencing);
    // Gives the iterator the song; another song than the last starts as NewSong does.
    void TakeSong(const TMidiData* song);
    void BeginSong(const TMidiData* song);
    const TMidiData* OutputsSong() const;

    Clock& FClock;
    TMidiIterator FIterator;
    TTrackOutputs* FTrackOutputs = nullptr;
    std::atomic<TPlayerState> FState{TPlayerState::Stopped};
    std::atomic<int32_t> FSpeed{PlaySpeed};
    std::atomic<int32_t> FTempoPercent{100};
    std::atomic<bool> FStopAtEnd{true};
    std::atomic<int32_t> FStopTicks{0};
    // The song's clock, the tick's own (the GUI thread sets it only while the ticks are held):
    // at FAnchorUs on the clock the song was at FAnchorSongUs (microseconds of song time), and
    // it runs at FRate percent since.
    int64_t FAnchorUs = 0;
    int64_t FAnchorSongUs = 0;
    int64_t FRate = 100;
    // Guards the anchor and the rate for HeardTime on the GUI thread.
    mutable std::mutex FClockMutex;
    bool FScheduling = false;           // every output's device schedules: messages go ahead
    uint64_t FKeyStamp = 0;             // the outputs' key increments when last sent
    std::atomic<bool> FTicking{false};  // a tick of this player is running
    int32_t FTimerResolution = DefaultTimerResolution;
    int32_t FTimerPeriod = 1;
    int32_t FMinPeriod = 1;
    bool FBoostPriority = false;
    // Last member: destroyed first, so its thread has ended before the rest goes.
    std::unique_ptr<PeriodicTimer> FTimer;
};
