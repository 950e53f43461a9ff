#pragma once

// Descending into the chunks of a RIFF file (used to reach the Standard MIDI File inside an
// .RMI file). Chunks: 4-character id, 4-byte little-endian size, data padded to an even length;
// a "RIFF" chunk's data begins with its 4-character form type.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/unitMidiGlobals.h"

class ERiffStream : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The header of a chunk found by a descent.
struct TRiffChunkHeader {
    std::string Id;          // four characters
    uint32_t Size = 0;       // data size as stored (for "RIFF", including the form type)
    std::string FormType;    // "RIFF" chunks only
    int64_t DataOffset = 0;  // stream offset of the data (after the form type for "RIFF")
};

// One open chunk: the identifier searched for and the header found.
class TRiffChunkInfo {
  public:
    // id must have exactly four characters or be empty, else ERiffStream with
    // "RIFF Chunk ID must be four characters long".
    explicit TRiffChunkInfo(std::string id = {});
    const std::string& Id() const { return FId; }
    void SetId(std::string id);

    TRiffChunkHeader Header;

  private:
    std::string FId;
};

class TRiffStream {
  public:
    explicit TRiffStream(TStream& stream);

    // Searches, from the stream's position (or inside the innermost open chunk), for a "RIFF"
    // chunk of the given form type; leaves the stream after the form type.
    void DescendRiff(const std::string& formType);
    // Searches the innermost open chunk (or the rest of the stream) for a sub-chunk with the
    // given id; leaves the stream at the start of its data.
    void Descend(const std::string& chunkId);
    // Closes the innermost chunk and moves the stream past it (and its pad byte).
    void Ascend();

    const std::vector<TRiffChunkInfo>& OpenChunks() const { return FOpen; }

  private:
    int64_t SearchEnd() const;
    bool NextChunk(int64_t end, TRiffChunkHeader& header);

    TStream& FStream;
    std::vector<TRiffChunkInfo> FOpen;
};
