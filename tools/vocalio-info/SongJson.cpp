/*
 * Serializes a parsed MIDI song to JSON. WriteSongJson writes the header fields, then the caller's
 * extra top-level fields, then each track with its events (each written by WriteEventJson),
 * followed by that track's extra fields. Extras are written in the order they were added.
 * AddTimingJson registers extras whose lambdas hold the song by reference, so the song must
 * outlive any later WriteSongJson call that uses them.
 */
#include "tools/vocalio-info/SongJson.h"

#include "midi/cmpMidiData.h"
#include "midi/cmpMidiIterator.h"

void WriteEventJson(TJsonWriter& Json, const TMidiEvent& Event) {
    // Every event starts with its tick and status. What follows depends on the kind, and an event
    // of none of these kinds stays a two-element array.
    Json.BeginArray().Number(int64_t{Event.Time}).Number(int64_t{Event.Status});
    if (Event.IsChannelMessage()) {
        Json.Number(int64_t{Event.Data1()}).Number(int64_t{Event.Data2()});
    } else if (Event.IsMeta()) {
        Json.Number(int64_t{Event.MetaType()}).Hex(Event.MetaPayload());
    } else if (Event.HasBlock()) {
        Json.Hex(Event.BlockBytes());
    }
    Json.EndArray();
}

void WriteSongJson(TJsonWriter& Json, const std::string& File, const TMidiData& Song,
                   const TSongJsonExtras& Extras) {
    Json.BeginObject()
        .Field("file", DecodeText(File))
        .Field("format", Song.Format())
        .Field("tracks_in_header", Song.HeaderTrackCount())
        .Field("ppqn", Song.PPQN())
        .Field("riff", Song.IsRiff());
    // Each writer must emit exactly one value after its key, or the surrounding object is
    // malformed.
    for (const auto& [name, write] : Extras.Fields) {
        Json.Key(name);
        write(Json);
    }
    Json.Key("tracks").BeginArray();
    for (int t = 0; t < Song.TrackCount(); ++t) {
        const TMidiTrackStream& track = *Song.Track(t);
        Json.BeginObject()
            .Field("name", DecodeText(track.TrackName()))
            .Field("channel", track.Channel())
            .Field("first_program", track.FirstProgram());
        Json.Key("events").BeginArray();
        for (int i = 0; i < track.EventCount(); ++i) WriteEventJson(Json, *track.EventAt(i));
        Json.EndArray();
        for (const auto& [name, write] : Extras.TrackFields) {
            Json.Key(name);
            // The track index lets the writer look up the same track, for example to build an
            // array parallel to "events".
            write(Json, t);
        }
        Json.EndObject();
    }
    Json.EndArray().EndObject();
}

void AddTimingJson(const TMidiData& Song, TSongJsonExtras& Extras) {
    Extras.Fields.emplace_back("last_event_tick", [&Song](TJsonWriter& json) {
        // Each writer sets up its own fresh position from the song, so the two fields share no
        // walk state.
        TMidiPosition position;
        position.SetMidiData(&Song);
        json.Number(int64_t{position.LastEventTick()});
    });
    Extras.Fields.emplace_back("length_ms", [&Song](TJsonWriter& json) {
        TMidiPosition position;
        position.SetMidiData(&Song);
        json.Number(int64_t{position.Duration()});
    });
    Extras.TrackFields.emplace_back("ms", [&Song](TJsonWriter& json, int t) {
        const TMidiTrackStream& track = *Song.Track(t);
        TMidiPosition position;  // events come in time order: the walk only goes forwards
        position.SetMidiData(&Song);
        json.BeginArray();
        for (int i = 0; i < track.EventCount(); ++i) {
            position.SetTicks(track.EventAt(i)->Time);
            json.Number(int64_t{position.Time()});
        }
        json.EndArray();
    });
}
