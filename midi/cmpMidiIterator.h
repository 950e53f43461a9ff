#pragma once

// A position in a song, in ticks, milliseconds and bar/beat/tick at once, kept consistent by
// walking the tempo and time-signature events of the conductor track (track 0). It is the
// program's one conversion between ticks and milliseconds. TMidiIterator is a position that also
// sends the events it passes over to the song's track outputs; the player drives one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TMidiData;
class TTrackOutputs;
struct TMidiEvent;

class TMidiPosition {
  public:
    // 100 beats per minute until the song says otherwise (not the 500 ms of the file standard).
    static constexpr int32_t DefaultMsPerQuarter = 600;
    static constexpr int32_t DefaultPPQN = 180;

    TMidiPosition();
    virtual ~TMidiPosition() = default;
    TMidiPosition(const TMidiPosition&) = delete;
    TMidiPosition& operator=(const TMidiPosition&) = delete;

    // The song, not owned; may be null. A new song keeps the position in ticks.
    const TMidiData* MidiData() const { return FMidiData; }
    void SetMidiData(const TMidiData* value);

    // Read from any thread while the player's timer thread moves the position.
    int32_t Ticks() const { return FTicks.load(std::memory_order_relaxed); }
    int32_t Time() const { return FTime.load(std::memory_order_relaxed); }

    int32_t PPQN() const { return F.PPQN; }
    int32_t MsPerQuarter() const { return F.MsPerQuarter; }
    int32_t TempoTick() const { return F.TempoTick; }
    int32_t TempoTime() const { return F.TempoTime; }
    int32_t Numerator() const { return F.Numerator; }
    int32_t DenominatorPower() const { return F.DenominatorPower; }
    int32_t SignatureTick() const { return F.SignatureTick; }
    int32_t SignatureBar() const { return F.SignatureBar; }
    int32_t TicksPerBeat() const { return F.TicksPerBeat; }
    int32_t TicksPerBar() const { return F.TicksPerBar; }
    int32_t Bar() const { return F.Bar; }    // from 0
    int32_t Beat() const { return F.Beat; }  // within the bar, from 0
    int32_t BeatTick() const { return F.BeatTick; }
    int32_t NextConductorEvent() const { return F.NextConductorEvent; }

    // Back to the song's start with the default tempo (600 ms per quarter) and 4/4.
    virtual void Reset();

    // Move to a tick; SetTicks does not notify, MoveToTicks then calls PositionChanged. Time is
    // the tick's time, truncated to whole milliseconds.
    void SetTicks(int32_t t);
    void MoveToTicks(int32_t t);
    // Move to a time; Time then reads back exactly Ms, Ticks is the tick at or before it.
    void SetTime(int32_t ms);
    void MoveToTime(int32_t ms);
    // Move to a musical position (bars and beats from 0), then PositionChanged. A target before
    // the current signature's first bar does nothing.
    void MoveToBarBeat(int32_t bar, int32_t beat, int32_t tick);

    // The song's end: the latest time, over all tracks, of a track's last channel message
    // (trailing meta and sysex events do not count); 0 without a song.
    int32_t LastEventTick() const;
    // The time in ms at LastEventTick; the position does not move.
    int32_t Duration() const;

  protected:
    // Runs after every MoveTo...; nothing here.
    virtual void PositionChanged() {}

  private:
    void ComputeBeatLengths();
    const TMidiEvent* ConductorEvent(int32_t index) const;
    // Applies a tempo or time-signature event (any other is passed over); true for a tempo.
    bool ApplyConductorEvent(const TMidiEvent& event);
    // Each applies its own kind of event; false for any other event.
    bool ApplyTempo(const TMidiEvent& event);
    bool ApplySignature(const TMidiEvent& event);
    void PlaceAtOffset(int64_t offset);  // musical position from ticks since SignatureTick
    int32_t TimeAtTicks(int32_t t) const;
    int64_t TicksAtTime(int32_t ms) const;

    // Everything of the position but Ticks and Time, which other threads read.
    struct TFields {
        int32_t PPQN = DefaultPPQN;
        int32_t MsPerQuarter = DefaultMsPerQuarter;  // the current tempo segment
        int32_t TempoTick = 0;
        int32_t TempoTime = 0;
        int32_t Numerator = 4;  // the current time-signature segment
        int32_t DenominatorPower = 2;
        int32_t SignatureTick = 0;
        int32_t SignatureBar = 0;
        int32_t TicksPerBeat = 0;
        int32_t TicksPerBar = 0;
        int32_t Bar = 0;
        int32_t Beat = 0;
        int32_t BeatTick = 0;
        int32_t NextConductorEvent = 0;
    };

    const TMidiData* FMidiData = nullptr;
    std::atomic<int32_t> FTicks{0};
    std::atomic<int32_t> FTime{0};
    TFields F;
};

// The conductor track's tempo map at once, for looking up any tick's time without moving a
// position: the same arithmetic as TMidiPosition's walk (the time of each tempo change
// truncated to whole milliseconds), carried to microseconds inside a segment.
class TTempoMap {
  public:
    // Built from the song's conductor track; an empty map (no song) keeps the default tempo.
    void Build(const TMidiData* song);
    // The time of a tick in microseconds; the tick's time in ms truncates it.
    int64_t MicrosecondsAt(int32_t t) const;
    // The tick at or before the time Ms.
    int32_t TicksAt(int64_t ms) const;

  private:
    struct TSegment {
        int32_t Tick;
        int32_t Time;  // ms
        int32_t MsPerQuarter;
    };
    const TSegment& SegmentAtTick(int32_t t) const;

    int32_t FPPQN = TMidiPosition::DefaultPPQN;
    std::vector<TSegment> FSegments{{0, 0, TMidiPosition::DefaultMsPerQuarter}};
};

class TMidiIterator : public TMidiPosition {
  public:
    TMidiIterator();

    // The outputs whose cursors the iterator advances and whose ports it sends through; not
    // owned, may be null. Setting them rewinds every cursor and selects each track's instrument.
    TTrackOutputs* TrackOutputs() const { return FTrackOutputs; }
    void SetTrackOutputs(TTrackOutputs* value);

    // While true, note-on and note-off events passed over are sent; otherwise only the other
    // channel messages are (so a seek replays controllers and programs but no notes).
    bool PlayNotes() const { return FPlayNotes; }
    void SetPlayNotes(bool value) { FPlayNotes = value; }

    // Every track output has sent all its events and the position has passed the last of them
    // (or the song has ended by time). Read from any thread.
    bool EndOfSong() const { return FEndOfSong.load(); }

    // The player's step: moves Ms milliseconds on, notes sounding, while events remain.
    void Advance(int32_t ms);

    // Sending ahead, for devices that schedule: the channel messages (notes too) from the
    // cursors up to the time HorizonMs (song ms, before the tick there) go out now, each with
    // the due time DueUs gives for its tick; the position does not move. PrepareSendAhead reads
    // the song's tempo map first.
    using TDueTime = std::function<int64_t(int64_t SongUs)>;
    void PrepareSendAhead() { FTempoMap.Build(MidiData()); }
    void SendAhead(int32_t horizonMs, const TDueTime& dueUs);
    // Moves every cursor back to the position, taking the messages sent ahead of it out of the
    // ports' note counts (their devices must have forgotten them: CancelScheduled first).
    void TakeBackAhead();
    // A tick's time in microseconds of song time, from the map PrepareSendAhead read.
    int64_t SongMicroseconds(int32_t t) const { return FTempoMap.MicrosecondsAt(t); }

    void Reset() override;

  protected:
    // Sends, for each track, the channel messages from its cursor up to (not including) Ticks.
    void PositionChanged() override;

  private:
    // Every cursor back to 0 and each track's instrument selected; EndOfSong unless some track
    // has events.
    void RewindOutputs();

    TTrackOutputs* FTrackOutputs = nullptr;
    TTempoMap FTempoMap;
    bool FPlayNotes = false;
    std::atomic<bool> FEndOfSong{true};
};
