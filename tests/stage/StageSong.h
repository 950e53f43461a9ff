// A small karaoke song for the stage tests: one tick is one millisecond (500 ticks per quarter at
// 120 beats per minute), so syllable times read as written.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/MidiFileWriter.h"

namespace stagetest {

struct TSyllableAt {
    uint32_t Ms;
    std::string Text;  // "/" starts a new line
    uint8_t Note;
    uint32_t Length;  // ms of its melody note; 0 = no note
};

// Writes a KAR file with a "Words" track and, unless withMelody is false, a melody track holding
// one note under each syllable. A held chord note from 0 ms to endMs makes the song start at 0
// (playing starts at the first note) and last that long (it ends with its last note).
inline std::string KaraokeFile(const std::vector<TSyllableAt>& syllables, bool withMelody = true,
                               uint32_t endMs = 20000) {
    fixtures::TrackBuilder conductor;
    conductor.Name("Conductor").Tempo(0, 500000).NoteOn(0, 1, 48, 80);
    conductor.NoteOff(std::max<uint32_t>(endMs, syllables.back().Ms + 1000), 1, 48).EndOfTrack(0);
    fixtures::TrackBuilder words;
    words.Name("Words");
    uint32_t at = 0;
    for (const TSyllableAt& s : syllables) {
        words.Lyric(s.Ms - at, s.Text);
        at = s.Ms;
    }
    words.EndOfTrack(std::max(endMs, at) - at);
    // Note offs come before the next note on at the same time.
    std::vector<std::pair<uint32_t, std::pair<bool, uint8_t>>> events;
    for (const TSyllableAt& s : syllables)
        if (s.Length > 0) {
            events.push_back({s.Ms, {true, s.Note}});
            events.push_back({s.Ms + s.Length, {false, s.Note}});
        }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && !a.second.first && b.second.first);
    });
    fixtures::TrackBuilder melody;
    melody.Name("Melody");
    at = 0;
    for (const auto& [ms, what] : events) {
        if (what.first)
            melody.NoteOn(ms - at, 0, what.second, 100);
        else
            melody.NoteOff(ms - at, 0, what.second);
        at = ms;
    }
    melody.EndOfTrack(std::max(endMs, at) - at);
    fixtures::MidiFileWriter writer(1, 500);
    writer.AddTrack(conductor).AddTrack(words);
    if (withMelody) writer.AddTrack(melody);
    return writer.Bytes();
}

}  // namespace stagetest
