#pragma once

// The modes of vocalio-info. Each mode lives in its own file and registers itself at start-up:
//
//   static const bool registered = RegisterInfoMode(
//       {"--album", "--album FOLDER", "the album of a song folder as JSON", &RunAlbum});
//
// then add the file to the tool's CMakeLists.txt. main.cpp finds the mode by its option.

#include <string>
#include <string_view>
#include <vector>

struct TInfoMode {
    std::string Option;       // "--json"; empty for the mode run without an option
    std::string Usage;        // "--json FILE"
    std::string Description;  // one line for --help
    // Runs the mode with the arguments after the option; returns the exit status. A song that
    // fails to load exits with 1 after printing the loader's message on standard error.
    int (*Run)(const std::vector<std::string>& Args);
};

bool RegisterInfoMode(TInfoMode Mode);
// The registered modes, sorted by option.
const std::vector<TInfoMode>& InfoModes();

// Loads a song file as the player does (TMidiData); prints the loader's message on standard
// error and returns false when it fails.
class TMidiData;
bool LoadSongOrReport(TMidiData& Song, const std::string& Path);

// An option's whole number, with an optional "+", within low..high; false (value undefined)
// for anything else.
bool ParseInt(std::string_view text, int low, int high, int& value);
