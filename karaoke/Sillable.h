#pragma once

#include <cstdint>
#include <string>

// One syllable of a song's lyric: where it falls in the song, the melody note the singer should
// hit, how the microphone heard it, and where it sits in the lyric layout. Plain data without Qt,
// so that the scoring arithmetic can use it on its own.
struct TSillable {
    int32_t Tick = 0;         // MIDI tick of the syllable's event
    int32_t Time = 0;         // ms from the song start, through the tempo map
    int32_t Note = 69;        // melody key number
    int32_t Duration = -1;    // length of the melody note in ms; -1 = none
    double PowerLow = 0;      // power one semitone below the note
    double PowerCentre = 0;   // power at the note
    double PowerHigh = 0;     // power one semitone above the note
    int32_t BufferCount = 0;  // analysed buffers
    int32_t Points = 0;       // 0..100
    int32_t Ratio = 0;        // hit ratio
    int32_t Level = 0;        // peak level
    int32_t Line = 0;
    int32_t Paragraph = 0;
    int32_t LineLeft = -1;  // on a line's first syllable: x that centres the line; -1 elsewhere
    std::string Text;       // UTF-8, without line-break marks
};
