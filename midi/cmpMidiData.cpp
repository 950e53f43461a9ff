/*
 * Reads a Standard MIDI File, or one wrapped in RIFF, into header values and a list of owned
 * tracks, or builds a song in memory with AddTrack and the header setters. Load reads the file
 * into a memory stream and passes it to LoadFromStream, which runs ReadHeader before ReadTracks
 * because the track loop uses the header's track count. Any exception clears the song before it
 * passes on, so a failed load leaves no partial tracks and Active false.
 */
#include "midi/cmpMidiData.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "midi/cmpRiffStream.h"

namespace {

// Most significant byte first: 0x01 0xE0 gives 480.
uint16_t BigEndian16(const uint8_t* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t BigEndian32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The extension of the file's last path component, with its dot ("" when there is none).
std::string::size_type ExtensionStart(const std::string& path) {
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "dir.x/song" has no extension.
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

std::string UpperExtension(const std::string& path) {
    const auto start = ExtensionStart(path);
    // No extension gives "", which matches neither RIFF extension in Load.
    std::string ext = start == std::string::npos ? std::string() : path.substr(start);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

}  // namespace

TMidiData::TMidiData() = default;

TMidiData::~TMidiData() {
    Clear();
}

void TMidiData::SetActive(bool value) {
    if (value == FActive) return;
    if (!value) {
        Clear();
    } else if (!FFileName.empty()) {
        Load();
    } else {
        // With no file name, true still clears the song first, then marks the empty song active.
        Clear();
        FActive = true;
    }
}

void TMidiData::SetPPQN(int value) {
    FDivision = static_cast<uint16_t>(value);
}

void TMidiData::Load() {
    Clear();
    TMemoryStream stream;
    stream.LoadFromFile(FFileName);
    const std::string ext = UpperExtension(FFileName);
    // The extension is compared upper-cased, so "song.rmi" is read as RIFF.
    LoadFromStream(stream, ext == ".RMI" || ext == ".RIFF");
    // Reached only after a successful read: "song.rmi" becomes "song.MID".
    if (FIsRiff) FFileName = FFileName.substr(0, ExtensionStart(FFileName)) + ".MID";
}

void TMidiData::LoadFromStream(TStream& stream, bool isRiff) {
    Clear();
    try {
        FIsRiff = isRiff;
        if (isRiff) {
            // The header is then read from wherever descending into "RMID" and "data" left the
            // stream.
            TRiffStream riff(stream);
            riff.DescendRiff("RMID");
            riff.Descend("data");
        }
        ReadHeader(stream);
        ReadTracks(stream);
    } catch (...) {
        Clear();
        throw;
    }
    // Set only after header and tracks are both read.
    FActive = true;
}

void TMidiData::ReadHeader(TStream& stream) {
    char id[4] = {};
    if (stream.Read(id, 4) != 4 || std::memcmp(id, "MThd", 4) != 0)
        throw EMidiData(midi::MsgNotMidiFile);
    uint8_t bytes[6];
    // Chunk length, then 6 bytes holding format, track count and division at offsets 0, 2 and 4.
    stream.ReadBuffer(bytes, 4);
    const uint32_t length = BigEndian32(bytes);
    if (length < 6) throw EMidiData(midi::MsgInvalidHeader);
    stream.ReadBuffer(bytes, 6);
    const uint16_t division = BigEndian16(bytes + 4);
    // Every time in the program is divided by the ticks per quarter note: zero cannot be played.
    if (division == 0) throw EMidiData(midi::MsgInvalidHeader);
    std::vector<uint8_t> extra;
    if (length > 6) {
        // A length larger than what remains throws before anything is allocated.
        if (length - 6 > stream.Remaining()) throw EStreamRead();
        extra.resize(length - 6);
        stream.ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    }
    // Fields change only after every read succeeds.
    FFormat = BigEndian16(bytes);
    FHeaderTrackCount = BigEndian16(bytes + 2);
    FDivision = division;
    FHeaderExtra = std::move(extra);
}

void TMidiData::ReadTracks(TStream& stream) {
    for (int i = 0; i < FHeaderTrackCount; ++i) {
        auto track = std::make_unique<TMidiTrackStream>(TMidiTrackStream::DefaultMaxEvents);
        // Each track is read from where the previous one stopped.
        track->LoadFromStream(stream);
        FTracks.push_back(std::move(track));
    }
}

void TMidiData::Clear() {
    FHeaderExtra.clear();
    FTracks.clear();
    FFormat = DefaultFormat;
    FDivision = DefaultPPQN;
    FHeaderTrackCount = 0;
    FActive = false;
}

TMidiTrackStream* TMidiData::Track(int index) const {
    // A negative or too-large index gives null.
    return index >= 0 && index < TrackCount() ? FTracks[static_cast<size_t>(index)].get() : nullptr;
}

void TMidiData::AppendEmptyTrack() {
    auto track = std::make_unique<TMidiTrackStream>(TMidiTrackStream::DefaultMaxEvents);
    track->InitEmptyTrack();
    FTracks.push_back(std::move(track));
}

bool TMidiData::AddTrack(bool ensureConductor) {
    // On an empty song, AddTrack(true) appends two tracks and returns true; later calls append
    // one.
    const bool addConductor = ensureConductor && FTracks.empty();
    if (addConductor) AppendEmptyTrack();
    AppendEmptyTrack();
    // Cast to 16 bits, as the header stores it.
    FHeaderTrackCount = static_cast<uint16_t>(TrackCount());
    return addConductor;
}

void TMidiData::SetHeader(uint16_t format, uint16_t trackCount, uint16_t division) {
    FFormat = format;
    FHeaderTrackCount = trackCount;
    FDivision = division;
}

void TMidiData::SetHeaderExtra(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0)
        FHeaderExtra.clear();
    else
        FHeaderExtra.assign(bytes, bytes + length);
}
