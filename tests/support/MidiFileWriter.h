#pragma once

// Builds the bytes of Standard MIDI Files and RIFF MIDI files for test fixtures, event by event,
// so that a test shows exactly what the file holds. Bytes are held in std::string.
//
//   fixtures::TrackBuilder track;
//   track.Name("Melodia").NoteOn(0, 0, 60, 100).Running(96, 60, 0).EndOfTrack(0);
//   std::string file = fixtures::MidiFileWriter(1, 96).AddTrack(track).Bytes();
//   fixtures::WriteFile(path, fixtures::RiffMidi(file));   // the same song as an .RMI
//
// Nothing is checked or added behind the caller's back (no automatic End of Track, no running
// status unless Running() is used), so malformed files are as easy to write as good ones.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// A variable-length quantity: 7 bits a byte, big-endian, top bit set on all but the last.
std::string VarLen(uint32_t value);
std::string BigEndian16(uint16_t value);
std::string BigEndian32(uint32_t value);
std::string LittleEndian32(uint32_t value);
// A chunk: 4-character id, big-endian length, data (Standard MIDI File style).
std::string Chunk(std::string_view id, std::string_view data);
// Writes bytes to a file (creating or replacing it); throws std::runtime_error on failure.
void WriteFile(const std::string& path, std::string_view bytes);

// The events of one track chunk. Every method appends one event after a delta time in ticks.
class TrackBuilder {
  public:
    // A channel message with its status byte: data2 is written only for two-byte messages
    // (everything but program change 0xC_ and channel pressure 0xD_).
    TrackBuilder& Message(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2 = 0);
    TrackBuilder& NoteOn(uint32_t delta, uint8_t channel, uint8_t key, uint8_t velocity);
    TrackBuilder& NoteOff(uint32_t delta, uint8_t channel, uint8_t key, uint8_t velocity = 0);
    TrackBuilder& Program(uint32_t delta, uint8_t channel, uint8_t program);
    TrackBuilder& Controller(uint32_t delta, uint8_t channel, uint8_t controller, uint8_t value);
    // Data bytes without a status byte (running status); data2 is written when given.
    TrackBuilder& Running(uint32_t delta, uint8_t data1);
    TrackBuilder& Running(uint32_t delta, uint8_t data1, uint8_t data2);

    // A meta event: 0xFF, type, length, payload.
    TrackBuilder& Meta(uint32_t delta, uint8_t type, std::string_view payload = {});
    TrackBuilder& Text(uint32_t delta, std::string_view text) { return Meta(delta, 0x01, text); }
    TrackBuilder& Name(std::string_view name, uint32_t delta = 0) {
        return Meta(delta, 0x03, name);
    }
    TrackBuilder& Lyric(uint32_t delta, std::string_view text) { return Meta(delta, 0x05, text); }
    // Set Tempo in microseconds per quarter note.
    TrackBuilder& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter);
    TrackBuilder& TimeSignature(uint32_t delta, uint8_t numerator, uint8_t denominatorPower,
                                uint8_t clocks = 24, uint8_t thirtySeconds = 8);
    TrackBuilder& EndOfTrack(uint32_t delta = 0) { return Meta(delta, 0x2F); }

    // A sysex event: status (0xF0 or 0xF7), length, data as given (include the final 0xF7 for
    // a complete message).
    TrackBuilder& Sysex(uint32_t delta, uint8_t status, std::string_view data);
    // Any bytes, written as they are (a delta time is not added).
    TrackBuilder& Raw(std::string_view bytes);

    // The event bytes, and the whole "MTrk" chunk around them.
    const std::string& Bytes() const { return bytes_; }
    std::string Chunk() const { return fixtures::Chunk("MTrk", bytes_); }

  private:
    TrackBuilder& Delta(uint32_t delta);
    std::string bytes_;
};

// A Standard MIDI File: the header then the chunks in the order they were added.
class MidiFileWriter {
  public:
    explicit MidiFileWriter(uint16_t format = 1, uint16_t division = 96);

    MidiFileWriter& AddTrack(const TrackBuilder& track);
    // Any chunk (e.g. an unknown chunk between or after the tracks).
    MidiFileWriter& AddChunk(std::string_view id, std::string_view data);
    // Bytes appended after the chunks, as they are (e.g. a truncated chunk).
    MidiFileWriter& AddRaw(std::string_view bytes);
    // The header's track count; by default the number of tracks added.
    MidiFileWriter& HeaderTrackCount(uint16_t count);
    // Header bytes after the six standard ones (the header length grows with them).
    MidiFileWriter& HeaderExtra(std::string_view bytes);

    std::string Bytes() const;
    void Save(const std::string& path) const { WriteFile(path, Bytes()); }

  private:
    uint16_t format_;
    uint16_t division_;
    int trackCount_ = 0;
    int headerTrackCount_ = -1;
    std::string extra_;
    std::string body_;
};

// A RIFF MIDI file around a Standard MIDI File image: "RIFF" size "RMID", then "data" size and
// the image (padded to an even length). Extra sub-chunks may be put before the data chunk.
std::string RiffMidi(std::string_view smf, std::string_view chunksBeforeData = {});
// A RIFF sub-chunk: 4-character id, little-endian size, data, pad byte for odd sizes.
std::string RiffChunk(std::string_view id, std::string_view data);

// A large song for benchmarks and stress tests: `tracks` tracks of `eventsPerTrack` events each
// (note on/off pairs with running status, a name, End of Track), format 1, division 480.
std::string LargeSong(int tracks, int eventsPerTrack);

}  // namespace fixtures
