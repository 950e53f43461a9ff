// Feeds any bytes to the song reader (Standard MIDI File, or RIFF MIDI when they start with
// "RIFF"), then walks and edits what was read the way the karaoke layer does.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "midi/cmpMidiData.h"

namespace {

void Exercise(TMidiData& song) {
    size_t sum = 0;
    for (int t = 0; t < song.TrackCount(); ++t) {
        TMidiTrackStream& track = *song.Track(t);
        sum += DecodeText(track.TrackName()).size();
        for (int i = 0; i < track.EventCount(); ++i) {
            const TMidiEvent& e = *track.EventAt(i);
            sum += e.BlockBytes().size() + e.MetaPayload().size() + e.Data1();
        }
        const TMidiEvent* last = track.EventAt(track.EventCount() - 1);
        const int32_t end = last ? last->Time : 0;
        sum += static_cast<size_t>(track.FindEventIndex(end / 2, 0) + track.FindEventIndex(end, 1));
        try {
            track.InsertMetaEvent(end / 3, midi::MetaLyric, "la");
            track.SetTrackName("Voz");
            track.SetChannel(static_cast<uint8_t>(t));
        } catch (const std::exception&) {
            // A full track refuses the insert: that is a clean outcome.
        }
    }
    if (sum == 1) song.AddTrack(true);  // keeps the walk from being optimised away
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TMemoryStream stream(bytes);
    TMidiData song;
    try {
        song.LoadFromStream(stream, bytes.starts_with("RIFF"));
    } catch (const std::exception&) {
        return 0;  // every malformed input must end here, with a message
    }
    Exercise(song);
    return 0;
}
