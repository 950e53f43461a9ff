// The song modes: a short summary for people (no option) and the JSON description (--json).

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "midi/cmpMidiData.h"
#include "tools/vocalio-info/InfoMode.h"
#include "tools/vocalio-info/SongJson.h"

namespace {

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
        std::cout << std::setw(7) << t << std::setw(9) << track.Channel() + 1 << std::setw(9)
                  << int{track.FirstProgram()} << std::setw(9) << track.EventCount() << "  "
                  << DecodeText(track.TrackName()) << '\n';
    }
    return 0;
}

int RunJson(const std::vector<std::string>& Args) {
    if (!OneFile(Args, "--json FILE")) return 2;
    TMidiData song;
    if (!LoadSongOrReport(song, Args[0])) return 1;
    TJsonWriter json(std::cout);
    WriteSongJson(json, Args[0], song);
    std::cout << '\n';
    return std::cout.good() ? 0 : 1;
}

const bool registered =
    RegisterInfoMode(
        {"", "FILE", "summary of a song: format, tracks, channels, events", &RunSummary}) &&
    RegisterInfoMode(
        {"--json", "--json FILE", "the song's header and every event as JSON", &RunJson});

}  // namespace
