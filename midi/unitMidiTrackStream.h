#pragma once

// One track of a song: its events as an array of TMidiEvent records sorted by time, held in a
// TVirtualMemoryStream so that records never move while the track grows.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "midi/unitMidiGlobals.h"
#include "midi/unitVirtualMemory.h"

class EMidiTrackStream : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The messages a track raises (shown to the user by the karaoke layer).
namespace midi {
inline constexpr const char* MsgInvalidFormat =
    "A música selecionada está num formato inválido ou o arquivo está corrompido.\r\r"
    "Se você a obteve através de download, tente refazer o download.";
inline constexpr const char* MsgErrorInSysex = "Error in Sysex";
inline constexpr const char* MsgErrorInRunningStatus = "Error in Running Status";
inline constexpr const char* MsgSystemErrorInserting = "System error inserting event";
}  // namespace midi

class TMidiTrackStream : public TVirtualMemoryStream {
  public:
    // The capacity every track of a song gets, in events.
    static constexpr int32_t DefaultMaxEvents = 100000;

    explicit TMidiTrackStream(int32_t maxEvents = DefaultMaxEvents);
    ~TMidiTrackStream() override;  // releases the blocks of sysex and meta events

    // Reads one "MTrk" chunk from source at its position (replacing any events held). Leaves
    // source after the chunk. Raises EMidiTrackStream, EVirtualMemory or EStreamRead.
    void LoadFromStream(TStream& source);
    // Fills an empty track with a MIDI port event, an empty track name (the NameEvent) and End
    // of Track, all at time 0.
    void InitEmptyTrack();

    int32_t EventCount() const { return FEventCount; }
    // Record index, or null when index is outside 0..EventCount-1.
    TMidiEvent* EventAt(int32_t index);
    const TMidiEvent* EventAt(int32_t index) const;

    // Index of the first event at or after time; -1 when every event is earlier (or the track is
    // empty). On a run of events at exactly time, mode 0 gives the first, mode 1 the last, any
    // other mode the one the search reached.
    int32_t FindEventIndex(int32_t time, int mode) const;
    TMidiEvent* EventAtTime(int32_t time, int mode);
    const TMidiEvent* EventAtTime(int32_t time, int mode) const;

    // Inserts a record in time order (after the events at the same time, but before a final
    // End of Track) and returns it. A block in body is taken over by the track. An End of Track
    // earlier than time moves to time.
    TMidiEvent* InsertEvent(int32_t time, TMidiEventBody body, uint16_t dataLength);
    // Inserts a meta event whose block is metaType followed by a copy of the payload.
    TMidiEvent* InsertMetaEvent(int32_t time, uint8_t metaType, uint16_t payloadLength,
                                const void* payload);
    TMidiEvent* InsertMetaEvent(int32_t time, uint8_t metaType, std::string_view payload);

    // The event that carries the track's name (null if none). Follows its record when inserts
    // shift it.
    TMidiEvent* NameEvent();
    const TMidiEvent* NameEvent() const;
    // The name's bytes as stored in the file (not decoded; see DecodeText); empty if none.
    std::string TrackName() const;
    void SetTrackName(std::string_view text);

    uint8_t FirstProgram() const { return FFirstProgram; }
    uint8_t Channel() const { return FChannel; }
    // Moves every channel message of the track to channel ch (0..15).
    void SetChannel(uint8_t ch);

  private:
    TMidiEvent* Records() { return reinterpret_cast<TMidiEvent*>(Memory()); }
    const TMidiEvent* Records() const { return reinterpret_cast<const TMidiEvent*>(Memory()); }
    void ReleaseEvents();
    void EnsureRoomFor(int32_t count);

    int32_t FEventCount = 0;
    int32_t FNameIndex = -1;  // index of the name event, kept in step with inserts
    uint8_t FFirstProgram = 0;
    uint8_t FChannel = 0;
};
