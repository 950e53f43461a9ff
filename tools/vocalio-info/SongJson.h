#pragma once

// The JSON description of a song (vocalio-info --json):
//   {"file": "<path>", "format": F, "tracks_in_header": N, "ppqn": P, "riff": bool,
//    "tracks": [{"name": "<text>", "channel": C, "first_program": G, "events": [...]}]}
// Events: [tick, status, data1, data2] for channel messages (data2 0 for one-byte messages),
// [tick, 255, metaType, "<payload hex>"] for meta events, [tick, 240 or 247, "<data hex>"] for
// sysex, [tick, status] for anything else. Names are decoded (UTF-8, else Windows-1252).
//
// Other modes add to it: top-level fields after "riff" and before "tracks", and per-track fields
// after "events" (e.g. an array parallel to "events").

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vocalio-info/JsonWriter.h"

class TMidiData;
class TMidiTrackStream;
struct TMidiEvent;

struct TSongJsonExtras {
    using TFieldWriter = std::function<void(TJsonWriter&)>;
    using TTrackFieldWriter = std::function<void(TJsonWriter&, int Track)>;

    // Each writer writes exactly one value (a number, a string, an array, an object...).
    std::vector<std::pair<std::string, TFieldWriter>> Fields;
    std::vector<std::pair<std::string, TTrackFieldWriter>> TrackFields;
};

void WriteSongJson(TJsonWriter& Json, const std::string& File, const TMidiData& Song,
                   const TSongJsonExtras& Extras = {});
// The song's timing through its tempo map: "last_event_tick" and "length_ms" (the time at the
// last tick) at the top, and per track "ms", the time of each event (parallel to "events").
// The writers keep a reference to Song.
void AddTimingJson(const TMidiData& Song, TSongJsonExtras& Extras);
// One event as the array described above.
void WriteEventJson(TJsonWriter& Json, const TMidiEvent& Event);
