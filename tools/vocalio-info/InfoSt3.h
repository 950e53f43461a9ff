#pragma once

// STAR (.st3) songs in vocalio-info: they are converted in memory and read like any MIDI file.

#include <string>

class TMidiData;

// True for a path whose extension is .st3, in any letter case.
bool IsSt3File(const std::string& Path);
// Converts the STAR file and reads the result into Song, as the player does; MelodyTrack gets
// the melody track the converter reports (-1 for none). Prints the converter's message on
// standard error and returns false when the file is rejected.
bool LoadSt3OrReport(TMidiData& Song, const std::string& Path, int& MelodyTrack);
