/*
 * Keeps the table of vocalio-info modes, which each mode file fills by registering itself during
 * static initialization, and holds the option parsing and song loading the modes share. Registry
 * is a function-local static, so registrations from other files find it built whatever order their
 * initializers run in.
 */
#include "tools/vocalio-info/InfoMode.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>

#include "midi/cmpMidiData.h"
#include "tools/vocalio-info/InfoSt3.h"

namespace {

std::vector<TInfoMode>& Registry() {
    static std::vector<TInfoMode> modes;
    return modes;
}

}  // namespace

bool RegisterInfoMode(TInfoMode Mode) {
    auto& modes = Registry();
    modes.push_back(std::move(Mode));
    // Sorting after every insert keeps the list ordered by option whatever order the files
    // register in.
    std::sort(modes.begin(), modes.end(),
              [](const TInfoMode& a, const TInfoMode& b) { return a.Option < b.Option; });
    return true;
}

const std::vector<TInfoMode>& InfoModes() {
    return Registry();
}

bool ParseInt(std::string_view text, int low, int high, int& value) {
    // from_chars takes no leading plus, so it is stripped first: "+5" parses as 5.
    if (text.starts_with('+')) text.remove_prefix(1);
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop == end rejects trailing text such as "12x", and the emptiness check rejects "" and a
    // lone "+".
    return !text.empty() && error == std::errc() && stop == end && value >= low && value <= high;
}

bool LoadSongOrReport(TMidiData& Song, const std::string& Path) {
    // ST3 files go through their own loader; the melody track it reports is not used here.
    if (IsSt3File(Path)) {
        int melodyTrack = -1;
        return LoadSt3OrReport(Song, Path, melodyTrack);
    }
    // Setting the file name and then activating the song loads it; a loader failure arrives as an
    // exception whose message is printed.
    try {
        Song.SetFileName(Path);
        Song.SetActive(true);
        return true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return false;
    }
}
