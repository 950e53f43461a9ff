/*
 * Builds Standard MIDI File bytes for tests, plus the RIFF wrapping of an RMID file. TrackBuilder
 * appends events to its byte string, each one led by its delta time in variable-length form, and
 * MidiFileWriter joins the tracks' chunks behind an "MThd" header of format, track count and
 * division. HeaderTrackCount, HeaderExtra, Raw and AddRaw let a test write headers or bytes that
 * disagree with the tracks around them.
 */
#include "tests/support/MidiFileWriter.h"

#include <fstream>
#include <stdexcept>

namespace fixtures {

// Seven bits per byte, most significant group first, with the top bit set on every byte but the
// last: 200 (0xC8) gives 0x81 0x48, and 0 gives the single byte 0x00.
std::string VarLen(uint32_t value) {
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

std::string BigEndian16(uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string BigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

std::string LittleEndian32(uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

// The length is big-endian and counts only the data, not the id or the length field itself.
std::string Chunk(std::string_view id, std::string_view data) {
    return std::string(id) + BigEndian32(static_cast<uint32_t>(data.size())) + std::string(data);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check comes after the write, so a failure either to open or to write throws.
    if (!out) throw std::runtime_error("cannot write fixture " + path);
}

TrackBuilder& TrackBuilder::Delta(uint32_t delta) {
    bytes_ += VarLen(delta);
    return *this;
}

TrackBuilder& TrackBuilder::Message(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2) {
    Delta(delta);
    bytes_ += static_cast<char>(status);
    bytes_ += static_cast<char>(data1);
    // Program change (0xC) and channel pressure (0xD) carry a single data byte, so data2 is
    // dropped for them.
    const uint8_t kind = status >> 4;
    if (kind != 0xC && kind != 0xD) bytes_ += static_cast<char>(data2);
    return *this;
}

TrackBuilder& TrackBuilder::NoteOn(uint32_t delta, uint8_t channel, uint8_t key, uint8_t velocity) {
    return Message(delta, static_cast<uint8_t>(0x90 | channel), key, velocity);
}

TrackBuilder& TrackBuilder::NoteOff(uint32_t delta, uint8_t channel, uint8_t key,
                                    uint8_t velocity) {
    return Message(delta, static_cast<uint8_t>(0x80 | channel), key, velocity);
}

TrackBuilder& TrackBuilder::Program(uint32_t delta, uint8_t channel, uint8_t program) {
    return Message(delta, static_cast<uint8_t>(0xC0 | channel), program);
}

TrackBuilder& TrackBuilder::Controller(uint32_t delta, uint8_t channel, uint8_t controller,
                                       uint8_t value) {
    return Message(delta, static_cast<uint8_t>(0xB0 | channel), controller, value);
}

// No status byte is written; the bytes are read under the status of the previous message in the
// track (running status).
TrackBuilder& TrackBuilder::Running(uint32_t delta, uint8_t data1) {
    Delta(delta);
    bytes_ += static_cast<char>(data1);
    return *this;
}

TrackBuilder& TrackBuilder::Running(uint32_t delta, uint8_t data1, uint8_t data2) {
    Running(delta, data1);
    bytes_ += static_cast<char>(data2);
    return *this;
}

TrackBuilder& TrackBuilder::Meta(uint32_t delta, uint8_t type, std::string_view payload) {
    Delta(delta);
    bytes_ += '\xFF';
    bytes_ += static_cast<char>(type);
    bytes_ += VarLen(static_cast<uint32_t>(payload.size()));
    bytes_ += payload;
    return *this;
}

TrackBuilder& TrackBuilder::Tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    // The tempo payload is three bytes, so the high byte of the 32-bit value is cut: 500000
    // (0x0007A120) gives 07 A1 20.
    return Meta(delta, 0x51, BigEndian32(microsecondsPerQuarter).substr(1));
}

TrackBuilder& TrackBuilder::TimeSignature(uint32_t delta, uint8_t numerator,
                                          uint8_t denominatorPower, uint8_t clocks,
                                          uint8_t thirtySeconds) {
    const char payload[] = {static_cast<char>(numerator), static_cast<char>(denominatorPower),
                            static_cast<char>(clocks), static_cast<char>(thirtySeconds)};
    return Meta(delta, 0x58, std::string_view(payload, sizeof payload));
}

// Status is written as given, followed by the length of the data in variable-length form.
TrackBuilder& TrackBuilder::Sysex(uint32_t delta, uint8_t status, std::string_view data) {
    Delta(delta);
    bytes_ += static_cast<char>(status);
    bytes_ += VarLen(static_cast<uint32_t>(data.size()));
    bytes_ += data;
    return *this;
}

TrackBuilder& TrackBuilder::Raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
}

MidiFileWriter::MidiFileWriter(uint16_t format, uint16_t division)
    : format_(format), division_(division) {}

MidiFileWriter& MidiFileWriter::AddTrack(const TrackBuilder& track) {
    body_ += track.Chunk();
    ++trackCount_;
    return *this;
}

MidiFileWriter& MidiFileWriter::AddChunk(std::string_view id, std::string_view data) {
    body_ += Chunk(id, data);
    return *this;
}

MidiFileWriter& MidiFileWriter::AddRaw(std::string_view bytes) {
    body_ += bytes;
    return *this;
}

MidiFileWriter& MidiFileWriter::HeaderTrackCount(uint16_t count) {
    headerTrackCount_ = count;
    return *this;
}

MidiFileWriter& MidiFileWriter::HeaderExtra(std::string_view bytes) {
    extra_ = bytes;
    return *this;
}

std::string MidiFileWriter::Bytes() const {
    // A negative override falls back to the number of tracks actually added.
    const auto count =
        static_cast<uint16_t>(headerTrackCount_ >= 0 ? headerTrackCount_ : trackCount_);
    const std::string header =
        BigEndian16(format_) + BigEndian16(count) + BigEndian16(division_) + extra_;
    // Extra header bytes are counted in the MThd length, which pushes the header chunk past its
    // usual six bytes.
    return Chunk("MThd", header) + body_;
}

std::string RiffChunk(std::string_view id, std::string_view data) {
    std::string chunk = std::string(id) + LittleEndian32(static_cast<uint32_t>(data.size()));
    chunk += data;
    // An odd-sized chunk gets one zero pad byte after its data, and that byte is not counted in
    // the size field.
    if (data.size() % 2 != 0) chunk += '\0';
    return chunk;
}

std::string RiffMidi(std::string_view smf, std::string_view chunksBeforeData) {
    const std::string form = "RMID" + std::string(chunksBeforeData) + RiffChunk("data", smf);
    // The RIFF size counts the "RMID" form type together with every chunk after it.
    return "RIFF" + LittleEndian32(static_cast<uint32_t>(form.size())) + form;
}

std::string LargeSong(int tracks, int eventsPerTrack) {
    MidiFileWriter writer(1, 480);
    for (int t = 0; t < tracks; ++t) {
        TrackBuilder track;
        track.Name("Track " + std::to_string(t));
        const auto channel = static_cast<uint8_t>(t % 16);
        // Only this first note carries a status byte; the running pairs that follow rely on it,
        // all on channel t % 16.
        track.NoteOn(0, channel, 60, 100);
        for (int e = 3; e < eventsPerTrack - 1; ++e) {
            const auto key = static_cast<uint8_t>(48 + e % 24);
            // Odd e give a delta of 60 with velocity 0, a note-off written as a note-on; even e
            // give a delta of 0 with velocity 90.
            track.Running(e % 2 ? 60 : 0, key, e % 2 ? 0 : 90);
        }
        track.EndOfTrack(0);
        writer.AddTrack(track);
    }
    return writer.Bytes();
}

}  // namespace fixtures
