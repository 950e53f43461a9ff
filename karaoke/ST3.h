#pragma once

// STAR karaoke data files (.st3, versions 3.00 and 3.50) are not played as they are: the whole
// file is turned into the bytes of a karaoke Standard MIDI File (format 1), which the karaoke
// song then reads like a .kar file. Qt-free and independent of the MIDI engine.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A STAR file that cannot be converted. what() is the message; the format's own errors begin
// with "Error ST3-".
class ESt3 : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the converter put the parts of the song (track indices of the output, -1 = none).
struct TSt3Result {
    int Version = -1;      // 0 = "STAR DATA V3.00", 1 = "STAR DATA V3.50"
    int MelodyTrack = -1;  // the melody track the file names, as reported to the karaoke song
    int TrackCount = 0;
    int Division = 0;  // ticks per quarter note
    int ConductorTrack = -1;
    int LyricTrack = -1;
    int KmidiTrack = -1;
};

// Converts the image of a whole .st3 file. On success the MIDI bytes are appended to stream;
// on failure ESt3 is thrown and stream is left as it was.
TSt3Result ConvertSt3Data(std::span<const uint8_t> file, std::vector<uint8_t>& stream);

// Reads the file fileName and converts it into stream; melodyTrack receives the melody track
// (0 <= melodyTrack < TrackCount - 1) or -1. Returns the rest of what the converter knows.
TSt3Result ConvertSt3(const std::string& fileName, std::vector<uint8_t>& stream, int& melodyTrack);

// The table that every byte of a packed block of the given version (0 = 3.00, 1 = 3.50) is
// XORed with before unpacking.
std::span<const uint8_t> St3Key(int version);

// Unpacks one block: XOR with key (cycling; an empty key leaves the bytes as they are), then
// LZSS with a 4096-byte ring buffer. At most size bytes come out, and never more than the
// packed bytes can make; decoding never reads beyond packed.
std::vector<uint8_t> St3Unpack(std::span<const uint8_t> packed, std::span<const uint8_t> key,
                               std::size_t size);
