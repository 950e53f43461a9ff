/*
 * Turns one track's note events into melody notes timed in the song's milliseconds. A first pass
 * in ticks pairs each note on with the next note on or note off of the same key; a note on with
 * velocity 0 counts as a note off. Notes still open get an end from the next note or the track's
 * last event. A TMidiPosition on the whole song then converts both ends from ticks to
 * milliseconds, so tempo changes anywhere in the song are taken into account.
 */
#include "karaoke/MelodyNotes.h"

#include <algorithm>
#include <map>

#include "midi/cmpMidiData.h"
#include "midi/cmpMidiIterator.h"

namespace {

bool IsNoteOn(const TMidiEvent& e) {
    return e.Status >= 0x90 && e.Status <= 0x9F && e.Data2() > 0;
}

bool IsNoteOff(const TMidiEvent& e) {
    return (e.Status >= 0x80 && e.Status <= 0x8F) ||
           (e.Status >= 0x90 && e.Status <= 0x9F && e.Data2() == 0);
}

struct TTickNote {
    int32_t Start;
    int32_t End;  // -1 while sounding
    int32_t Key;
};

}  // namespace

std::vector<TMelodyNote> MelodyNotes(const TMidiData& data, int32_t track) {
    if (track < 0 || track >= data.TrackCount()) return {};
    const TMidiTrackStream& stream = *data.Track(track);
    std::vector<TTickNote> notes;
    std::map<int32_t, size_t> sounding;  // key -> its note
    // Notes are appended in the order of their note on events, which the gap filling below relies
    // on.
    for (int32_t i = 0; i < stream.EventCount(); ++i) {
        const TMidiEvent& e = *stream.EventAt(i);
        const bool on = IsNoteOn(e);
        if (!on && !IsNoteOff(e)) continue;
        // A key struck again before its end ends the earlier note there.
        if (const auto found = sounding.find(e.Data1()); found != sounding.end()) {
            notes[found->second].End = e.Time;
            sounding.erase(found);
        }
        if (on) {
            sounding[e.Data1()] = notes.size();
            notes.push_back({e.Time, -1, e.Data1()});
        }
    }
    const int32_t trackEnd =
        stream.EventCount() ? stream.EventAt(stream.EventCount() - 1)->Time : 0;
    // A note still open ends where the next note starts, or at the track's last event. For
    // example, notes starting at ticks 0 and 480 with the first never ended give it an end of 480.
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].End >= 0) continue;
        notes[i].End = i + 1 < notes.size() ? notes[i + 1].Start : trackEnd;
    }

    TMidiPosition position;
    position.SetMidiData(&data);
    const auto msAt = [&position](int32_t tick) {
        position.SetTicks(tick);
        return position.Time();
    };
    std::vector<TMelodyNote> melody;
    melody.reserve(notes.size());
    for (const TTickNote& n : notes) {
        const int32_t start = msAt(n.Start);
        // The max keeps EndMs from falling below StartMs.
        melody.push_back({start, std::max(start, msAt(n.End)), n.Key});
    }
    return melody;
}
