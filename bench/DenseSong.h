#pragma once

// The song the player benchmarks play: 16 tracks on 16 channels, a note-on on every channel
// every 10 ticks (and its note-off 5 ticks later), a volume change every 500 ticks, and a tempo
// change every 2000 ticks (about 1, 0.8 and 1.2 ms a tick at PPQN 480), so about 1600 note-ons
// a second through a changing tempo map.

#include <cstdint>
#include <memory>
#include <string>

#include "midi/cmpMidiData.h"
#include "tests/support/MidiFileWriter.h"

namespace bench {

inline constexpr int DenseChannels = 16;
inline constexpr int32_t DenseNoteSpacing = 10;  // ticks between the note-ons of a channel

// About Seconds of music.
inline std::string DenseSongBytes(int Seconds) {
    const int32_t lastTick = Seconds * 1000;
    constexpr uint32_t tempos[] = {480000, 384000, 576000};
    fixtures::TrackBuilder conductor;
    for (int32_t tick = 0, i = 0; tick < lastTick; tick += 2000, ++i) {
        conductor.Tempo(tick == 0 ? 0 : 2000, tempos[i % 3]);
    }
    fixtures::MidiFileWriter file(1, 480);
    file.AddTrack(conductor.EndOfTrack());
    for (uint8_t channel = 0; channel < DenseChannels; ++channel) {
        fixtures::TrackBuilder track;
        track.Program(0, channel, static_cast<uint8_t>(channel * 8));
        for (int32_t tick = 0; tick < lastTick; tick += DenseNoteSpacing) {
            const auto key =
                static_cast<uint8_t>(36 + (tick / DenseNoteSpacing * 7 + channel) % 48);
            if (tick % 500 == 0) {
                track.Controller(tick == 0 ? 0 : 5, channel, 7,
                                 static_cast<uint8_t>(80 + tick / 500 % 40));
                track.NoteOn(0, channel, key, 90);
            } else {
                track.NoteOn(tick == 0 ? 0 : 5, channel, key, 90);
            }
            track.NoteOff(5, channel, key);
        }
        file.AddTrack(track.EndOfTrack());
    }
    return file.Bytes();
}

inline std::unique_ptr<TMidiData> ReadDenseSong(int Seconds) {
    auto song = std::make_unique<TMidiData>();
    const std::string bytes = DenseSongBytes(Seconds);
    TMemoryStream stream{std::string_view(bytes)};
    song->ReadHeader(stream);
    song->ReadTracks(stream);
    return song;
}

}  // namespace bench
