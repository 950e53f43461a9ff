#pragma once

// The song: the header values of a Standard MIDI File and its tracks. Reads .MID/.KAR files and
// RIFF MIDI (.RMI) files; the karaoke layer also builds songs in memory through AddTrack and the
// header setters, or feeds ReadHeader/ReadTracks with a converted file image.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/unitMidiGlobals.h"
#include "midi/unitMidiTrackStream.h"

class EMidiData : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace midi {
inline constexpr const char* MsgNotMidiFile =
    "ERRO: Este arquivo não é um arquivo MIDI válido ou está corrompido";
inline constexpr const char* MsgInvalidHeader = "ERRO: Cabeçalho do arquivo MIDI inválido";
}  // namespace midi

class TMidiData {
  public:
    static constexpr uint16_t DefaultFormat = 1;
    static constexpr int DefaultPPQN = 180;

    TMidiData();
    ~TMidiData();
    TMidiData(const TMidiData&) = delete;
    TMidiData& operator=(const TMidiData&) = delete;
    // Takes over another song's header and tracks, so that a song rebuilt in memory can replace
    // the content of an object that others keep pointers to.
    TMidiData(TMidiData&&) noexcept = default;
    TMidiData& operator=(TMidiData&&) noexcept = default;

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string value) { FFileName = std::move(value); }

    // true with a FileName reads the file (Load); true without one starts an empty song; false
    // clears the song. Writing the current value does nothing.
    bool Active() const { return FActive; }
    void SetActive(bool value);

    // Ticks per quarter note: the header's division word (taken as a plain tick count).
    int PPQN() const { return FDivision; }
    void SetPPQN(int value);

    uint16_t Format() const { return FFormat; }
    uint16_t HeaderTrackCount() const { return FHeaderTrackCount; }
    uint16_t Division() const { return FDivision; }
    const std::vector<uint8_t>& HeaderExtra() const { return FHeaderExtra; }
    bool IsRiff() const { return FIsRiff; }

    // Reads FileName (a Standard MIDI File, or RIFF MIDI for .RMI/.RIFF). On failure the song is
    // cleared and the exception passes on. After a RIFF file, FileName ends in ".MID".
    void Load();
    // Reads a song image from the stream's position: a Standard MIDI File, or with isRiff a RIFF
    // MIDI file. On failure the song is cleared and the exception passes on.
    void LoadFromStream(TStream& stream, bool isRiff);
    // Reads the "MThd" chunk at the stream's position.
    void ReadHeader(TStream& stream);
    // Reads HeaderTrackCount "MTrk" chunks from the stream's position, appending the tracks.
    void ReadTracks(TStream& stream);
    // Releases every track and the header extra, restores the defaults, Active false.
    void Clear();

    int TrackCount() const { return static_cast<int>(FTracks.size()); }
    // The track, or null when index is outside 0..TrackCount-1.
    TMidiTrackStream* Track(int index) const;

    // Appends an empty track (InitEmptyTrack); with ensureConductor on an empty song a conductor
    // track is appended first. HeaderTrackCount becomes TrackCount(). Returns whether the
    // conductor was added.
    bool AddTrack(bool ensureConductor);
    void SetHeader(uint16_t format, uint16_t trackCount, uint16_t division);
    void SetHeaderExtra(const uint8_t* bytes, size_t length);

  private:
    void AppendEmptyTrack();

    std::string FFileName;
    bool FActive = false;
    bool FIsRiff = false;
    uint16_t FFormat = DefaultFormat;
    uint16_t FHeaderTrackCount = 0;
    uint16_t FDivision = DefaultPPQN;
    std::vector<uint8_t> FHeaderExtra;
    std::vector<std::unique_ptr<TMidiTrackStream>> FTracks;
};
