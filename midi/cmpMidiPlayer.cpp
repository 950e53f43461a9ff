#include "midi/cmpMidiPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "midi/cmpTrackOutputs.h"

namespace {

// One for the whole process: a tick that finds another tick of any player running does
// nothing, and its elapsed time goes to the next one.
std::atomic<bool> GTickBusy{false};

// The player whose tick runs on this thread, if any.
thread_local const TMidiPlayer* GTickingPlayer = nullptr;

bool IsMoving(TPlayerState s) {
    return s == TPlayerState::Playing || s == TPlayerState::FastForwarding;
}

}  // namespace

// Keeps the tick away while the GUI moves the position or silences notes: a playing player is
// put in the paused state (which the tick skips) until the end of the scope, after a tick in
// progress has finished. Afterwards the player goes back to its state, unless something (the
// song's end, a Stop) changed it meanwhile. No events are fired.
class TMidiPlayer::THoldTicks {
  public:
    explicit THoldTicks(TMidiPlayer& player) : FPlayer(player), FRemembered(player.State()) {
        if (!IsMoving(FRemembered)) return;
        FPlayer.FState = TPlayerState::Paused;
        FPlayer.WaitForTick();
    }
    ~THoldTicks() {
        if (!IsMoving(FRemembered)) return;
        TPlayerState expected = TPlayerState::Paused;
        FPlayer.FState.compare_exchange_strong(expected, FRemembered);
    }
    THoldTicks(const THoldTicks&) = delete;
    THoldTicks& operator=(const THoldTicks&) = delete;

    bool WasMoving() const { return IsMoving(FRemembered); }

  private:
    TMidiPlayer& FPlayer;
    const TPlayerState FRemembered;
};

TMidiPlayer::TMidiPlayer(Clock& timeSource, std::unique_ptr<PeriodicTimer> timer)
    : FClock(timeSource),
      FTimer(timer ? std::move(timer) : std::make_unique<ThreadPeriodicTimer>()) {
    FMinPeriod = FTimer->MinPeriod();
    FTimerPeriod = FMinPeriod;
}

TMidiPlayer::~TMidiPlayer() {
    FTimer->Stop();  // also waits for a last tick that stopped the timer from inside
    Stop();
}

void TMidiPlayer::SetPlay(bool value) {
    const TPlayerState state = State();
    if ((state == TPlayerState::Stopped || state == TPlayerState::Paused) && value) {
        Start(PlaySpeed);
    } else if (state == TPlayerState::Playing && !value) {
        Stop();
    } else if (state == TPlayerState::FastForwarding) {
        FSpeed = PlaySpeed;  // back to normal speed; the timer keeps running
        SetState(TPlayerState::Playing);
    }
}

void TMidiPlayer::SetFastForward(bool value) {
    const TPlayerState state = State();
    if ((state == TPlayerState::Stopped || state == TPlayerState::Paused) && value) {
        Start(FastForwardSpeed);
    } else if (state == TPlayerState::Playing) {
        FSpeed = FastForwardSpeed;
        SetState(TPlayerState::FastForwarding);
    } else if (state == TPlayerState::FastForwarding && !value) {
        Stop();
    }
}

void TMidiPlayer::SetPaused(bool /*Value*/) {
    // The song's end may stop the player from the timer thread at any moment: the pausing
    // state is only taken over a state still moving, never over that stop.
    TPlayerState state = State();
    do {
        if (!IsMoving(state)) return;
    } while (!FState.compare_exchange_weak(state, TPlayerState::Pausing));
    WaitForTick();
    Stop();  // in the pausing state Stop announces nothing
    SilenceOutputs();
    SetState(TPlayerState::Paused);
}

void TMidiPlayer::SetPosition(int32_t t) {
    THoldTicks hold(*this);
    SilenceOutputs();
    if (t < Position()) ResetOutputControllers();
    FIterator.MoveToTicks(t);
    GoOnFromPosition(hold);
}

void TMidiPlayer::SetTimerPeriod(int32_t value) {
    FTimerPeriod = std::max(value, FMinPeriod);
}

void TMidiPlayer::SetTrackOutputs(TTrackOutputs* value) {
    if (value == FTrackOutputs) return;
    {
        THoldTicks hold(*this);
        Rewind();  // on the old outputs
        FTrackOutputs = value;
        FIterator.SetTrackOutputs(value);
    }
    Resync();
}

void TMidiPlayer::MoveToBarBeat(int32_t bar, int32_t beat, int32_t tick) {
    THoldTicks hold(*this);
    SilenceOutputs();
    TakeSong(FTrackOutputs ? FTrackOutputs->MidiData() : nullptr);
    FIterator.MoveToBarBeat(bar, beat, tick);
    GoOnFromPosition(hold);
}

void TMidiPlayer::Rewind() {
    {
        THoldTicks hold(*this);
        SilenceOutputs();
        FIterator.MoveToBarBeat(0, 0, 0);
        FStopTicks = 0;
        GoOnFromPosition(hold);
    }
    if (OnRewind) OnRewind();
}

void TMidiPlayer::Stop() {
    const TPlayerState state = State();
    if (state >= TPlayerState::Paused) {
        // From another thread this waits for a running tick; from the tick it only ends them.
        FTimer->Stop();
        SilenceOutputs();
        FStopTicks = Position();
    }
    if (state != TPlayerState::Pausing) SetState(TPlayerState::Stopped);
}

void TMidiPlayer::AllNotesOff() {
    THoldTicks hold(*this);
    SilenceOutputs();
}

void TMidiPlayer::ResetControllers() {
    THoldTicks hold(*this);
    ResetOutputControllers();
}

void TMidiPlayer::Resync() {
    Stop();
    TakeSong(OutputsSong());
}

void TMidiPlayer::NewSong() {
    Stop();
    BeginSong(OutputsSong());
}

void TMidiPlayer::ReplaceOutputs(const std::function<void()>& change) {
    THoldTicks hold(*this);
    SilenceOutputs();
    change();
    // The new outputs start at the song's beginning: walking them up to the position sends
    // what the song had set by then (the position itself does not move).
    FIterator.SetTrackOutputs(FTrackOutputs);
    FIterator.MoveToTicks(FIterator.Ticks());
    FStopTicks = FIterator.Ticks();
    if (!hold.WasMoving()) return;
    FScheduling = FTrackOutputs && FTrackOutputs->Schedules();
    FKeyStamp = FTrackOutputs ? FTrackOutputs->KeyStamp() : 0;
    FIterator.PrepareSendAhead();
    GoOnFromPosition(hold);
}

void TMidiPlayer::TakeSong(const TMidiData* song) {
    if (song != FIterator.MidiData()) BeginSong(song);
}

void TMidiPlayer::BeginSong(const TMidiData* song) {
    // Where the last song stopped means nothing in this one: neither Start nor taking the song
    // may chase its controllers up to there. Moving back sends nothing; the song is then taken
    // at its start, walked afresh from its own division and tempo.
    FStopTicks = 0;
    FIterator.MoveToTicks(0);
    FIterator.SetMidiData(nullptr);
    FIterator.SetMidiData(song);
}

void TMidiPlayer::Start(int32_t mode) {
    WaitForTick();  // the last tick of an earlier play may still be returning
    if (!FTrackOutputs || !FTrackOutputs->Active()) {
        FState = TPlayerState::Playing;
        SetState(TPlayerState::Stopped);
        return;
    }
    TakeSong(FTrackOutputs->MidiData());
    // Replays the controllers and programs from the stop position to the current one (a move
    // backwards replays them from the song's start).
    const int32_t ticks = FIterator.Ticks();
    FIterator.MoveToTicks(FStopTicks);
    FState = TPlayerState::Paused;
    FIterator.MoveToTicks(ticks);
    FSpeed = mode;
    FRate = CurrentRate();
    FKeyStamp = FTrackOutputs->KeyStamp();
    FScheduling = FTrackOutputs->Schedules();
    FIterator.PrepareSendAhead();
    const int64_t now = FClock.NowUs();
    Rebase(now);
    SendAhead(now);  // before the timer thread takes the iterator
    if (!FTimer->Start(
            FTimerResolution, [this] { Tick(); }, FBoostPriority)) {
        TakeBackAhead(true);
        SetState(TPlayerState::Stopped);
        return;
    }
    SetState(mode == PlaySpeed ? TPlayerState::Playing : TPlayerState::FastForwarding);
}

void TMidiPlayer::Tick() {
    if (GTickBusy.exchange(true)) return;
    // Set before the state is read, so that a GUI thread that has just paused the player either
    // is seen here or sees this tick running and waits for it.
    FTicking = true;
    GTickingPlayer = this;
    struct TEndOfTick {
        TMidiPlayer& Player;
        ~TEndOfTick() {
            GTickingPlayer = nullptr;
            Player.FTicking = false;
            GTickBusy = false;
        }
    } endOfTick{*this};

    if (!IsMoving(State())) return;
    const int64_t now = FClock.NowUs();
    const int64_t songUs = SongMicrosecondsAt(now);
    FIterator.Advance(static_cast<int32_t>(std::clamp<int64_t>(
        songUs / 1000 - FIterator.Time(), 0, std::numeric_limits<int32_t>::max())));
    // A new tempo, speed or key counts from here: what went ahead at the old one goes again.
    const int64_t rate = CurrentRate();
    const uint64_t keys = FTrackOutputs ? FTrackOutputs->KeyStamp() : 0;
    if (rate != FRate || keys != FKeyStamp) {
        TakeBackAhead(false);
        {
            std::lock_guard lock(FClockMutex);
            FAnchorUs = now;
            FAnchorSongUs = songUs;
            FRate = rate;
        }
        FKeyStamp = keys;
    }
    SendAhead(now);
    if (FIterator.EndOfSong() && StopAtEnd()) Stop();
}

int64_t TMidiPlayer::CurrentRate() const {
    // Held to a thousand times the normal speed, so that products with times stay in 64 bits.
    return int64_t{std::clamp(TempoPercent(), 0, 100000)} * Speed();
}

int64_t TMidiPlayer::SongMicrosecondsAt(int64_t clockUs) const {
    return FAnchorSongUs + (clockUs - FAnchorUs) * FRate / 100;
}

void TMidiPlayer::Rebase(int64_t clockUs) {
    std::lock_guard lock(FClockMutex);
    FAnchorUs = clockUs;
    FAnchorSongUs = int64_t{FIterator.Time()} * 1000;
}

int32_t TMidiPlayer::HeardTime() const {
    if (!IsMoving(State())) return Time();
    const int64_t delayUs = FTrackOutputs ? FTrackOutputs->HeardDelayUs() : 0;
    const int64_t nowUs = FClock.NowUs();
    std::lock_guard lock(FClockMutex);
    // Nothing of a stretch of playing is heard before its start is: the song's clock runs back
    // from there, and at the song's very start the time is held at 0.
    const int64_t heardUs = std::max<int64_t>(0, SongMicrosecondsAt(nowUs - delayUs));
    return static_cast<int32_t>(
        std::min<int64_t>(heardUs / 1000, std::numeric_limits<int32_t>::max()));
}

void TMidiPlayer::GoOnFromPosition(const THoldTicks& hold) {
    const int64_t now = FClock.NowUs();
    Rebase(now);
    // The events at the new position go out now rather than a tick late.
    if (hold.WasMoving()) SendAhead(now);
}

void TMidiPlayer::SendAhead(int64_t clockUs) {
    if (!FScheduling || FRate <= 0) return;
    const int64_t horizonUs = SongMicrosecondsAt(clockUs + LookAheadUs());
    FIterator.SendAhead(static_cast<int32_t>(std::min<int64_t>(
                            horizonUs / 1000, std::numeric_limits<int32_t>::max())),
                        [this](int64_t songUs) { return DueMicroseconds(songUs); });
}

int64_t TMidiPlayer::DueMicroseconds(int64_t songUs) const {
    return FRate > 0 ? FAnchorUs + (songUs - FAnchorSongUs) * 100 / FRate
                     : std::numeric_limits<int64_t>::max();
}

int64_t TMidiPlayer::LookAheadUs() const {
    return (int64_t{FTimerResolution} + LookAheadMarginMs) * 1000;
}

void TMidiPlayer::TakeBackAhead(bool silencing) {
    if (!FTrackOutputs) return;
    if (silencing) {
        FTrackOutputs->CancelScheduled();
    } else if (FScheduling) {
        // Exactly what lies at or after the position: the rest has sounded or is about to.
        FTrackOutputs->CancelScheduledFrom(
            DueMicroseconds(FIterator.SongMicroseconds(FIterator.Ticks())));
    }
    FIterator.TakeBackAhead();
}

void TMidiPlayer::SetState(TPlayerState s) {
    if (FState.exchange(s) == s) return;
    switch (s) {
        case TPlayerState::Stopped:
            if (OnStop) OnStop();
            break;
        case TPlayerState::Paused:
            if (OnPause) OnPause();
            break;
        case TPlayerState::Playing:
            if (OnPlay) OnPlay();
            break;
        case TPlayerState::FastForwarding:
            if (OnFastForward) OnFastForward();
            break;
        case TPlayerState::Pausing:
            break;
    }
}

void TMidiPlayer::WaitForTick() const {
    if (GTickingPlayer == this) return;
    while (FTicking) std::this_thread::yield();
}

void TMidiPlayer::SilenceOutputs() {
    // What went ahead is taken back first, so that the notes it started or ended are counted
    // right and nothing scheduled sounds after the silence.
    TakeBackAhead(true);
    if (FTrackOutputs) FTrackOutputs->AllNotesOff();
}

void TMidiPlayer::ResetOutputControllers() {
    if (FTrackOutputs) FTrackOutputs->ResetControllers();
}

const TMidiData* TMidiPlayer::OutputsSong() const {
    return FTrackOutputs && FTrackOutputs->Active() ? FTrackOutputs->MidiData() : nullptr;
}
