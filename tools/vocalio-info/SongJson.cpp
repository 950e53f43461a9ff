#include "tools/vocalio-info/SongJson.h"

#include "midi/cmpMidiData.h"

void WriteEventJson(TJsonWriter& Json, const TMidiEvent& Event) {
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
            write(Json, t);
        }
        Json.EndObject();
    }
    Json.EndArray().EndObject();
}
