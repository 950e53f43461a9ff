// The STAR mode: --convert IN.st3 OUT.mid writes the converter's MIDI bytes to a file.

#include "tools/vocalio-info/InfoSt3.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include "karaoke/ST3.h"
#include "midi/cmpMidiData.h"
#include "tools/vocalio-info/InfoMode.h"

// Only the path's characters are lowered, so "Song.ST3" matches; the unsigned char cast keeps
// tolower defined for bytes above 127, and paths shorter than four characters fail the size test.
bool IsSt3File(const std::string& Path) {
    constexpr std::string_view extension = ".st3";
    return Path.size() >= extension.size() &&
           std::equal(
               extension.begin(), extension.end(), Path.end() - extension.size(),
               [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Any exception from the conversion or from reading is printed and turns into false; Song may then
// hold part of what was read.
bool LoadSt3OrReport(TMidiData& Song, const std::string& Path, int& MelodyTrack) {
    try {
        std::vector<uint8_t> bytes;
        ConvertSt3(Path, bytes, MelodyTrack);
        // A rejected conversion leaves Song untouched, since it is cleared only after ConvertSt3
        // returns.
        Song.Clear();
        TMemoryStream stream(std::move(bytes));
        Song.ReadHeader(stream);
        Song.ReadTracks(stream);
        return true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return false;
    }
}

namespace {

int RunConvert(const std::vector<std::string>& Args) {
    if (Args.size() != 2) {
        std::cerr << "usage: vocalio-info --convert IN.st3 OUT.mid\n";
        return 2;
    }
    std::vector<uint8_t> bytes;
    TSt3Result result;
    try {
        int melody = -1;
        result = ConvertSt3(Args[0], bytes, melody);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    // The output file is opened only after the conversion succeeds, so a rejected input leaves
    // OUT.mid as it was.
    std::ofstream out(Args[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The flush result is false after a failed open as well as a failed write, so both reach this
    // message.
    if (!out.flush()) {
        std::cerr << "vocalio-info: cannot write " << Args[1] << '\n';
        return 1;
    }
    std::cout << Args[1] << ": " << result.TrackCount << " tracks, division " << result.Division
              << ", lyric track " << result.LyricTrack << ", melody track " << result.MelodyTrack
              << '\n';
    return 0;
}

const bool registered =
    RegisterInfoMode({"--convert", "--convert IN.st3 OUT.mid",
                      "converts a STAR karaoke file into a MIDI file", &RunConvert});

}  // namespace
