#include "midi/cmpMidiIterator.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "midi/cmpMidiData.h"
#include "midi/cmpTrackOutputs.h"

namespace {

// Positions are 32-bit values, but products of ticks and tempos are formed in 64 bits and
// clamped, so that a long song or a hostile file cannot wrap a time into the negative.
int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The tempo of a tempo event long enough to carry one, in whole milliseconds per quarter note.
int32_t MsPerQuarterOf(const TMidiEvent& tempoEvent) {
    const uint8_t* tempo = tempoEvent.Data.Block + 1;
    const int32_t microseconds = (tempo[0] << 16) | (tempo[1] << 8) | tempo[2];
    return microseconds / 1000;
}

// A channel event as the output ports take it.
uint32_t ChannelMessage(const TMidiEvent& event) {
    return PackShortMessage(event.Status, event.Data.Bytes[0], event.Data.Bytes[1]);
}

// Hands the output's channel events from its cursor up to the tick Before (not included) to
// Send, and moves the cursor past them; returns the new cursor.
template <typename TSend>
int32_t SendUpTo(TTrackOutput& output, int32_t before, TSend&& send) {
    const TMidiTrackStream& track = *output.Track();
    const int32_t events = track.EventCount();
    int32_t cursor = output.Cursor;
    for (; cursor < events; ++cursor) {
        const TMidiEvent& event = *track.EventAt(cursor);
        if (event.Time >= before) break;
        if (event.Status >= 0xF0) continue;  // sysex and meta events are never sent
        send(event);
    }
    output.Cursor = cursor;
    return cursor;
}

}  // namespace

TMidiPosition::TMidiPosition() {
    TMidiPosition::Reset();
}

void TMidiPosition::SetMidiData(const TMidiData* value) {
    if (value == FMidiData) return;
    FMidiData = value;
    const int32_t ticks = Ticks();
    Reset();
    MoveToTicks(ticks);
}

void TMidiPosition::Reset() {
    F = TFields{};
    // A division of 0 would make every tick-to-time conversion divide by zero.
    if (FMidiData && FMidiData->PPQN() > 0) F.PPQN = FMidiData->PPQN();
    FTicks = 0;
    FTime = 0;
    ComputeBeatLengths();
}

void TMidiPosition::ComputeBeatLengths() {
    const int32_t power = F.DenominatorPower;
    if (power < 2) {
        F.TicksPerBeat = F.PPQN << (2 - power);
    } else {
        const int32_t shift = power - 2;  // a file may give any byte here
        F.TicksPerBeat = shift < 31 ? F.PPQN >> shift : 0;
    }
    F.TicksPerBar = F.TicksPerBeat * F.Numerator;
}

const TMidiEvent* TMidiPosition::ConductorEvent(int32_t index) const {
    const TMidiTrackStream* conductor = FMidiData ? FMidiData->Track(0) : nullptr;
    return conductor ? conductor->EventAt(index) : nullptr;
}

bool TMidiPosition::ApplyConductorEvent(const TMidiEvent& event) {
    if (ApplyTempo(event)) return true;
    ApplySignature(event);
    return false;
}

bool TMidiPosition::ApplyTempo(const TMidiEvent& event) {
    if (!event.IsMeta(midi::MetaTempo)) return false;
    if (event.DataLength < 4) return true;  // too short to carry a tempo: passed over
    F.TempoTime = TimeAtTicks(event.Time);
    F.TempoTick = event.Time;
    F.MsPerQuarter = MsPerQuarterOf(event);
    return true;
}

bool TMidiPosition::ApplySignature(const TMidiEvent& event) {
    if (!event.IsMeta(midi::MetaTimeSignature)) return false;
    if (event.DataLength < 3) return true;  // too short to carry a signature: passed over
    if (F.TicksPerBar > 0) {
        const int64_t elapsed = int64_t{event.Time} - F.SignatureTick;
        // An unfinished bar counts as a whole one: the new signature starts a new bar.
        const int64_t bars = elapsed / F.TicksPerBar + (elapsed % F.TicksPerBar > 0 ? 1 : 0);
        F.SignatureBar = Clamp32(F.SignatureBar + bars);
    }
    F.SignatureTick = event.Time;
    F.Numerator = event.Data.Block[1];
    F.DenominatorPower = event.Data.Block[2];
    ComputeBeatLengths();
    return true;
}

void TMidiPosition::PlaceAtOffset(int64_t offset) {
    FTicks = Clamp32(F.SignatureTick + offset);
    if (F.TicksPerBeat == 0) return;
    const int64_t beats = offset / F.TicksPerBeat;
    F.BeatTick = static_cast<int32_t>(offset % F.TicksPerBeat);
    if (F.Numerator == 0) return;
    F.Bar = Clamp32(beats / F.Numerator + F.SignatureBar);
    F.Beat = static_cast<int32_t>(beats % F.Numerator);
}

int32_t TMidiPosition::TimeAtTicks(int32_t t) const {
    return Clamp32(F.TempoTime + (int64_t{t} - F.TempoTick) * F.MsPerQuarter / F.PPQN);
}

int64_t TMidiPosition::TicksAtTime(int32_t ms) const {
    // A tempo below one millisecond per quarter note takes no time at all: any later time lies
    // beyond the whole segment.
    if (F.MsPerQuarter == 0) return std::numeric_limits<int32_t>::max();
    return F.TempoTick + (int64_t{ms} - F.TempoTime) * F.PPQN / F.MsPerQuarter;
}

void TMidiPosition::SetTicks(int32_t t) {
    if (t < Ticks()) Reset();  // the conductor walk only goes forwards
    while (const TMidiEvent* event = ConductorEvent(F.NextConductorEvent)) {
        if (event->Time > t) break;
        ApplyConductorEvent(*event);
        ++F.NextConductorEvent;
    }
    PlaceAtOffset(int64_t{t} - F.SignatureTick);
    FTime = TimeAtTicks(t);
}

void TMidiPosition::MoveToTicks(int32_t t) {
    SetTicks(t);
    PositionChanged();
}

void TMidiPosition::SetTime(int32_t ms) {
    if (ms < Time()) Reset();
    FTime = ms;
    int64_t target = TicksAtTime(ms);
    while (const TMidiEvent* event = ConductorEvent(F.NextConductorEvent)) {
        if (event->Time > target) break;
        if (ApplyConductorEvent(*event)) target = TicksAtTime(ms);
        ++F.NextConductorEvent;
    }
    PlaceAtOffset(Clamp32(target) - int64_t{F.SignatureTick});
}

void TMidiPosition::MoveToTime(int32_t ms) {
    SetTime(ms);
    PositionChanged();
}

void TMidiPosition::MoveToBarBeat(int32_t bar, int32_t beat, int32_t tick) {
    if (std::tie(bar, beat, tick) < std::tie(F.Bar, F.Beat, F.BeatTick)) Reset();
    const auto offsetInSignature = [&] {
        return (int64_t{bar} - F.SignatureBar) * F.TicksPerBar + int64_t{beat} * F.TicksPerBeat +
               tick;
    };
    int64_t offset = offsetInSignature();
    if (offset < 0) return;
    while (const TMidiEvent* event = ConductorEvent(F.NextConductorEvent)) {
        if (event->Time > F.SignatureTick + offset) break;
        if (ApplySignature(*event)) {
            offset = offsetInSignature();
        } else {
            ApplyTempo(*event);
        }
        ++F.NextConductorEvent;
    }
    PlaceAtOffset(offset);
    FTime = TimeAtTicks(Ticks());
    PositionChanged();
}

int32_t TMidiPosition::LastEventTick() const {
    if (!FMidiData) return 0;
    int32_t last = 0;
    for (int i = 0; i < FMidiData->TrackCount(); ++i) {
        const TMidiTrackStream* track = FMidiData->Track(i);
        int32_t index = track->EventCount() - 1;
        if (index < 0) continue;
        // Step back over trailing meta and sysex events; the first record counts whatever it is.
        while (index > 0 && track->EventAt(index)->Status >= 0xF0) --index;
        last = std::max(last, track->EventAt(index)->Time);
    }
    return last;
}

int32_t TMidiPosition::Duration() const {
    // Measured on a position of its own: moving this one there and back would reset an
    // iterator's cursors, and would lose a Time that came from SetTime.
    TMidiPosition end;
    end.SetMidiData(FMidiData);
    end.SetTicks(LastEventTick());
    return end.Time();
}

// ---- TMidiIterator ----

TMidiIterator::TMidiIterator() {
    TMidiIterator::Reset();
}

void TMidiIterator::SetTrackOutputs(TTrackOutputs* value) {
    FTrackOutputs = value;
    RewindOutputs();
}

void TMidiIterator::Reset() {
    TMidiPosition::Reset();
    RewindOutputs();
}

void TMidiIterator::SendAhead(int32_t horizonMs, const TDueTime& dueUs) {
    if (!FTrackOutputs) return;
    const int32_t horizon = std::max(FTempoMap.TicksAt(horizonMs), Ticks());
    for (int i = 0; i < FTrackOutputs->Count(); ++i) {
        TTrackOutput& output = *FTrackOutputs->Output(i);
        if (!output.Track()) continue;
        SendUpTo(output, horizon, [&](const TMidiEvent& event) {
            output.Port()->SendShortMessage(ChannelMessage(event),
                                            dueUs(FTempoMap.MicrosecondsAt(event.Time)));
        });
    }
}

void TMidiIterator::TakeBackAhead() {
    if (!FTrackOutputs) return;
    const int32_t ticks = Ticks();
    for (int i = 0; i < FTrackOutputs->Count(); ++i) {
        TTrackOutput& output = *FTrackOutputs->Output(i);
        const TMidiTrackStream* track = output.Track();
        if (!track) continue;
        int32_t cursor = std::min<int32_t>(output.Cursor, track->EventCount());
        for (; cursor > 0; --cursor) {
            const TMidiEvent& event = *track->EventAt(cursor - 1);
            if (event.Time < ticks) break;
            if (event.Status < 0xF0) output.Port()->Unsend(ChannelMessage(event));
        }
        if (cursor < output.Cursor) FEndOfSong = false;
        output.Cursor = cursor;
    }
}

void TMidiIterator::Advance(int32_t ms) {
    // Events exactly at the last event's tick are sent by the move after the one that reaches
    // it, so the walk goes on until the position has passed that tick.
    if (LastEventTick() >= Ticks()) {
        FPlayNotes = true;
        MoveToTime(Clamp32(int64_t{Time()} + ms));
        FPlayNotes = false;
    } else {
        FEndOfSong = true;
    }
}

void TMidiIterator::RewindOutputs() {
    bool ended = true;
    if (FTrackOutputs) {
        FTrackOutputs->ResetCursors();
        FTrackOutputs->ResetInstruments();
        for (int i = 0; i < FTrackOutputs->Count(); ++i) {
            const TMidiTrackStream* track = FTrackOutputs->Output(i)->Track();
            if (track && track->EventCount() > 0) ended = false;
        }
    }
    FEndOfSong = ended;
}

void TMidiIterator::PositionChanged() {
    bool ended = true;
    const int32_t ticks = Ticks();
    const int count = FTrackOutputs ? FTrackOutputs->Count() : 0;
    for (int i = 0; i < count; ++i) {
        TTrackOutput& output = *FTrackOutputs->Output(i);
        const TMidiTrackStream* track = output.Track();
        if (!track) continue;
        // Events exactly at Ticks wait for the next move.
        const int32_t cursor = SendUpTo(output, ticks, [&](const TMidiEvent& event) {
            const uint8_t kind = event.Status & 0xF0;
            if (FPlayNotes || (kind != 0x80 && kind != 0x90))
                output.Port()->SendShortMessage(ChannelMessage(event));
        });
        const int32_t events = track->EventCount();
        // Sent ahead, the last events may be out while the position has not reached them.
        if (cursor < events || (events > 0 && track->EventAt(events - 1)->Time >= ticks))
            ended = false;
    }
    FEndOfSong = ended;
}

// ---- TTempoMap ----

void TTempoMap::Build(const TMidiData* song) {
    FPPQN = song && song->PPQN() > 0 ? song->PPQN() : TMidiPosition::DefaultPPQN;
    FSegments.assign(1, {0, 0, TMidiPosition::DefaultMsPerQuarter});
    const TMidiTrackStream* conductor = song ? song->Track(0) : nullptr;
    if (!conductor) return;
    for (int32_t i = 0; i < conductor->EventCount(); ++i) {
        const TMidiEvent& event = *conductor->EventAt(i);
        if (!event.IsMeta(midi::MetaTempo) || event.DataLength < 4) continue;
        const TSegment& last = FSegments.back();
        FSegments.push_back(
            {event.Time,
             Clamp32(last.Time + (int64_t{event.Time} - last.Tick) * last.MsPerQuarter / FPPQN),
             MsPerQuarterOf(event)});
    }
}

const TTempoMap::TSegment& TTempoMap::SegmentAtTick(int32_t t) const {
    // The last segment starting at or before t (the latest of several on one tick).
    auto after = std::upper_bound(FSegments.begin(), FSegments.end(), t,
                                  [](int32_t tick, const TSegment& s) { return tick < s.Tick; });
    return after == FSegments.begin() ? FSegments.front() : *(after - 1);
}

int64_t TTempoMap::MicrosecondsAt(int32_t t) const {
    const TSegment& segment = SegmentAtTick(t);
    return int64_t{segment.Time} * 1000 +
           (int64_t{t} - segment.Tick) * segment.MsPerQuarter * 1000 / FPPQN;
}

int32_t TTempoMap::TicksAt(int64_t ms) const {
    auto after = std::upper_bound(FSegments.begin(), FSegments.end(), ms,
                                  [](int64_t time, const TSegment& s) { return time < s.Time; });
    const TSegment& segment = after == FSegments.begin() ? FSegments.front() : *(after - 1);
    // A tempo below one millisecond per quarter note takes no time: a later time lies beyond.
    if (segment.MsPerQuarter == 0) return std::numeric_limits<int32_t>::max();
    return Clamp32(segment.Tick + (ms - segment.Time) * FPPQN / segment.MsPerQuarter);
}
