// The song modes: a short summary for people (no option) and the JSON description (--json).

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "midi/cmpMidiData.h"
#include "tools/vocalio-info/InfoMode.h"
#include "tools/vocalio-info/InfoSt3.h"
#include "tools/vocalio-info/SongJson.h"

namespace {

// Exactly one argument, the file; anything else prints the mode's usage and the caller returns 2.
bool OneFile(const std::vector<std::string>& Args, const char* usage) {
    if (Args.size() == 1) return true;
    std::cerr << "usage: vocalio-info " << usage << '\n';
    return false;
}

int RunSummary(const std::vector<std::string>& Args) {
    if (!OneFile(Args, "FILE")) return 2;
    TMidiData song;
    if (!LoadSongOrReport(song, Args[0])) return 1;
    std::cout << DecodeText(Args[0]) << '\n'
              << "  format " << song.Format() << (song.IsRiff() ? " (RIFF MIDI)" : "") << ", "
              << song.TrackCount() << " tracks (" << song.HeaderTrackCount() << " in header), PPQN "
              << song.PPQN() << '\n';
    std::cout << "  track  channel  program   events  name\n";
    for (int t = 0; t < song.TrackCount(); ++t) {
        const TMidiTrackStream& track = *song.Track(t);
        // Channels are shown counting from 1.
        std::cout << std::setw(7) << t << std::setw(9) << track.Channel() + 1 << std::setw(9)
                  << int{track.FirstProgram()} << std::setw(9) << track.EventCount() << "  "
                  << DecodeText(track.TrackName()) << '\n';
    }
    return 0;
}

// An option after --json is looked up as the mode "--json OPTION" and gets the remaining
// arguments, so "--json --karaoke F" runs that mode with F; an option with no such mode falls
// through to the one-file check.
int RunJson(const std::vector<std::string>& Args) {
    // "--json --karaoke ..." and the like are modes of their own files.
    if (!Args.empty() && Args[0].starts_with("--"))
        for (const TInfoMode& mode : InfoModes())
            if (mode.Option == "--json " + Args[0])
                return mode.Run(std::vector<std::string>(Args.begin() + 1, Args.end()));
    if (!OneFile(Args, "--json FILE")) return 2;
    TMidiData song;
    TSongJsonExtras extras;
    if (IsSt3File(Args[0])) {
        // A STAR song shows as the MIDI file it converts to, with the melody track it names.
        int melodyTrack = -1;
        if (!LoadSt3OrReport(song, Args[0], melodyTrack)) return 1;
        // The lambda holds its own copy of melodyTrack, which goes out of scope when this block
        // ends.
        extras.Fields.emplace_back("st3_melody_track", [melodyTrack](TJsonWriter& json) {
            json.Number(int64_t{melodyTrack});
        });
    } else if (!LoadSongOrReport(song, Args[0])) {
        return 1;
    }
    AddTimingJson(song, extras);
    TJsonWriter json(std::cout);
    WriteSongJson(json, Args[0], song, extras);
    std::cout << '\n';
    // A failed write to standard output turns into exit status 1.
    return std::cout.good() ? 0 : 1;
}

// The empty option makes the summary the mode run when no option is given.
const bool registered =
    RegisterInfoMode(
        {"", "FILE", "summary of a song: format, tracks, channels, events", &RunSummary}) &&
    RegisterInfoMode(
        {"--json", "--json FILE", "the song's header and every event as JSON", &RunJson});

}  // namespace
