#pragma once

#include <cstdint>
#include <vector>

class TMidiData;

// One note of the melody in the song's milliseconds (the time base of the syllables).
struct TMelodyNote {
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    int32_t Key = 0;  // MIDI number as written, before any transposition
};

// Every note of a track, in order of start; a note with no end lasts until the track's next note
// or its end.
std::vector<TMelodyNote> MelodyNotes(const TMidiData& data, int32_t track);
