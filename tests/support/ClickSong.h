#pragma once

// A click track of our own: a short wood-block click (drum channel, key 76) on every eighth
// note through three tempos, without reverb or chorus, so that each click's onset stands out in
// the rendered sound. The onset benchmark and the synthesizer's timing test play it.

#include <cstdint>
#include <string>
#include <vector>

#include "midi/cmpMidiData.h"
#include "midi/cmpMidiIterator.h"
#include "tests/support/MidiFileWriter.h"

namespace fixtures {

inline constexpr int32_t ClickPPQN = 96;
inline constexpr int32_t ClickSpacing = 48;  // ticks: an eighth note

// Clicks eighths of a 4/4 bar each; the tempo changes every 4 bars (250, 187.5 and 300 ms an
// eighth).
inline std::string ClickSongBytes(int Clicks) {
    constexpr uint32_t tempos[] = {500000, 375000, 600000};
    TrackBuilder conductor;
    const int32_t lastTick = Clicks * ClickSpacing;
    constexpr int32_t tempoSpan = 4 * 4 * ClickPPQN;
    for (int32_t tick = 0, i = 0; tick < lastTick; tick += tempoSpan, ++i)
        conductor.Tempo(tick == 0 ? 0 : tempoSpan, tempos[i % 3]);
    TrackBuilder clicks;
    clicks.Controller(0, 9, 91, 0).Controller(0, 9, 93, 0);
    for (int i = 0; i < Clicks; ++i)
        clicks.NoteOn(i == 0 ? 0 : ClickSpacing - 12, 9, 76, 127).NoteOff(12, 9, 76);
    return MidiFileWriter(1, ClickPPQN)
        .AddTrack(conductor.EndOfTrack())
        .AddTrack(clicks.EndOfTrack(ClickSpacing))
        .Bytes();
}

// Each click's time in ms through the song's tempo map, at the tempo percentage: the times the
// player sends them for, to the microsecond.
inline std::vector<double> ClickTimesMs(const TMidiData& song, int Clicks, int32_t tempoPercent) {
    TTempoMap tempoMap;
    tempoMap.Build(&song);
    std::vector<double> times;
    for (int i = 0; i < Clicks; ++i)
        times.push_back(tempoMap.MicrosecondsAt(i * ClickSpacing) / 10.0 / tempoPercent);
    return times;
}

}  // namespace fixtures
