/*
 * Walks the chunks of a RIFF file on a TStream and keeps a stack of the chunks descended into.
 * Descend and DescendRiff read one header after another from the stream's position, skip each
 * chunk that does not match past its data and pad byte, and push the match. The innermost open
 * chunk, or the file's end, bounds each search, so calls nest: descend, read the data, then
 * Ascend. A search that reaches its bound without a match throws ERiffStream.
 */
#include "midi/cmpRiffStream.h"

#include <algorithm>

namespace {

constexpr int64_t kChunkHeaderSize = 8;

uint32_t LittleEndian32(const uint8_t* b) {
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Where a chunk's data ends (a "RIFF" chunk's size counts its form type).
int64_t ChunkEnd(const TRiffChunkHeader& header) {
    // DataOffset of a "RIFF" header lies after the form type, and Size counts from before it. For
    // example, DataOffset 12 with a 4-character form type and Size 100 ends at 8 + 100 = 108.
    const int64_t dataStart = header.DataOffset - static_cast<int64_t>(header.FormType.size());
    return dataStart + header.Size;
}

ERiffStream DescendError(const std::string& id) {
    return ERiffStream("Unable to descend into " + id);
}

}  // namespace

TRiffChunkInfo::TRiffChunkInfo(std::string id) {
    SetId(std::move(id));
}

void TRiffChunkInfo::SetId(std::string id) {
    if (!id.empty() && id.size() != 4)
        throw ERiffStream("RIFF Chunk ID must be four characters long");
    FId = std::move(id);
}

TRiffStream::TRiffStream(TStream& stream) : FStream(stream) {}

int64_t TRiffStream::SearchEnd() const {
    const int64_t size = FStream.Size();
    // The file size caps the bound, so a declared size that runs past the file cannot widen the
    // search.
    return FOpen.empty() ? size : std::min(size, ChunkEnd(FOpen.back().Header));
}

bool TRiffStream::NextChunk(int64_t end, TRiffChunkHeader& header) {
    // Fewer than eight bytes before the bound end the search quietly instead of letting ReadBuffer
    // throw.
    if (FStream.Position() + kChunkHeaderSize > end) return false;
    uint8_t bytes[kChunkHeaderSize];
    FStream.ReadBuffer(bytes, kChunkHeaderSize);
    header = TRiffChunkHeader{};
    header.Id.assign(reinterpret_cast<const char*>(bytes), 4);
    header.Size = LittleEndian32(bytes + 4);
    header.DataOffset = FStream.Position();
    return true;
}

void TRiffStream::DescendRiff(const std::string& formType) {
    TRiffChunkInfo info("RIFF");
    const int64_t end = SearchEnd();
    TRiffChunkHeader header;
    while (NextChunk(end, header)) {
        // The Remaining check keeps ReadBuffer from throwing on a header at the very end of the
        // stream.
        if (header.Id == "RIFF" && header.Size >= 4 && FStream.Remaining() >= 4) {
            char form[4];
            FStream.ReadBuffer(form, 4);
            if (std::string(form, 4) == formType) {
                header.FormType = formType;
                header.DataOffset = FStream.Position();
                info.Header = header;
                FOpen.push_back(std::move(info));
                return;
            }
        }
        // An odd size is followed by one pad byte: Size 5 skips 6 bytes of data.
        FStream.SetPosition(ChunkEnd(header) + (header.Size & 1));
    }
    throw DescendError(formType);
}

void TRiffStream::Descend(const std::string& chunkId) {
    TRiffChunkInfo info(chunkId);
    const int64_t end = SearchEnd();
    TRiffChunkHeader header;
    while (NextChunk(end, header)) {
        if (header.Id == chunkId) {
            info.Header = header;
            FOpen.push_back(std::move(info));
            return;
        }
        FStream.SetPosition(ChunkEnd(header) + (header.Size & 1));
    }
    throw DescendError(chunkId);
}

void TRiffStream::Ascend() {
    // With no chunk open, Ascend leaves the stream where it is.
    if (FOpen.empty()) return;
    const TRiffChunkHeader header = FOpen.back().Header;
    FOpen.pop_back();
    FStream.SetPosition(ChunkEnd(header) + (header.Size & 1));
}
