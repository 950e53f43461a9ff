/*
 * Parses one track chunk into fixed-size TMidiEvent records kept in the track's own virtual
 * memory, then serves lookups and edits on them. LoadFromStream reads the whole chunk into a
 * vector, and TChunkReader walks it twice. The first pass counts the events and notes the channel,
 * the first program and whether an End of Track is present. The track is then sized once, and the
 * second pass fills the records through FillRecord, which copies sysex and meta blocks to the
 * heap. Inserts keep the records sorted by time using memmove, and they shift FNameIndex along
 * with the records.
 */
#include "midi/unitMidiTrackStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kRecordSize = sizeof(TMidiEvent);
// The largest DataLength a record can hold; longer blocks are cut to this.
constexpr uint32_t kMaxDataLength = std::numeric_limits<uint16_t>::max();

// Negative counts become 0, and the byte total is clamped to int32 because the base stream takes
// an int32 capacity; the default of 100000 events gives 1,600,000 bytes.
int32_t CapacityBytes(int32_t maxEvents) {
    const int64_t bytes = std::max<int64_t>(maxEvents, 0) * kRecordSize;
    return static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

// One event as found in a track chunk; Data points into the chunk's bytes.
struct TParsedEvent {
    int32_t Time = 0;
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
    // Set only for meta events.
    uint8_t MetaType = 0;
    const uint8_t* Data = nullptr;  // sysex data or meta payload
    // Byte count at Data; for meta events it excludes the type byte.
    uint32_t Length = 0;
};

// Walks the events of a track chunk. Every check happens here, so the counting pass finds every
// error before the filling pass stores anything.
class TChunkReader {
  public:
    explicit TChunkReader(const std::vector<uint8_t>& bytes) : FBytes(bytes) {}

    // Every call restarts at byte 0, so both passes see the same events in file order. The time is
    // summed in int64 so that an overflow can be detected.
    template <class Sink>
    void Walk(Sink&& sink) {
        FPos = 0;
        int64_t time = 0;
        uint8_t runningStatus = 0;
        bool sysexOpen = false;  // previous event was a sysex not ending in 0xF7
        while (FPos < FBytes.size()) {
            TParsedEvent event;
            time += ReadVarLen();
            // Times are 32-bit; a sum of deltas beyond that is not a song we can play.
            if (time > std::numeric_limits<int32_t>::max())
                throw EMidiTrackStream(midi::MsgInvalidFormat);
            event.Time = static_cast<int32_t>(time);

            // After a sysex whose data does not end in 0xF7, the next event must be an 0xF7
            // continuation; a data byte under running status is rejected too.
            uint8_t byte = ReadByte();
            if (sysexOpen && byte != midi::StatusSysexEscape)
                throw EMidiTrackStream(midi::MsgErrorInSysex);
            sysexOpen = false;
            const bool statusRead = (byte & 0x80) != 0;
            if (statusRead) {
                event.Status = byte;
            } else {
                // A data byte in status position with no channel status seen yet cannot be
                // resolved.
                if (runningStatus == 0) throw EMidiTrackStream(midi::MsgErrorInRunningStatus);
                event.Status = runningStatus;
            }

            if (event.Status < 0xF0) {
                // Only an explicit channel status updates running status; sysex and meta events
                // leave it as it was. Under running status, the byte already read is Data1.
                if (statusRead) {
                    runningStatus = event.Status;
                    byte = ReadByte();
                }
                event.Data1 = byte;
                const uint8_t kind = event.Status >> 4;
                // Program change (0xC) and channel pressure (0xD) carry one data byte, so Data2
                // stays 0.
                if (kind != 0xC && kind != 0xD) event.Data2 = ReadByte();
            } else if (event.Status == midi::StatusSysex ||
                       event.Status == midi::StatusSysexEscape) {
                ReadBlock(event);
                // Both 0xF0 and 0xF7 blocks open a continuation when they are empty or do not end
                // in 0xF7.
                sysexOpen = event.Length == 0 || event.Data[event.Length - 1] != 0xF7;
            } else if (event.Status == midi::StatusMeta) {
                event.MetaType = ReadByte();
                ReadBlock(event);
            }
            sink(event);
        }
    }

  private:
    uint8_t ReadByte() {
        if (FPos >= FBytes.size()) throw EStreamRead();
        return FBytes[FPos++];
    }

    // Big-endian, 7 bits a byte, top bit set on all but the last byte. More than four bytes
    // cannot come from a valid file and would overflow.
    int64_t ReadVarLen() {
        // Example: the bytes 0x81 0x00 give (1 << 7) | 0 = 128. Four bytes hold at most 28 bits,
        // so the value always fits.
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = ReadByte();
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        throw EMidiTrackStream(midi::MsgInvalidFormat);
    }

    void ReadBlock(TParsedEvent& event) {
        const int64_t length = ReadVarLen();
        // FPos never passes the chunk size, so the subtraction cannot wrap. A length past the
        // chunk's end raises EStreamRead.
        if (length > static_cast<int64_t>(FBytes.size() - FPos)) throw EStreamRead();
        // Data points into the chunk vector and is valid only while that vector lives; FillRecord
        // copies it.
        event.Data = FBytes.data() + FPos;
        event.Length = static_cast<uint32_t>(length);
        FPos += static_cast<size_t>(length);
    }

    const std::vector<uint8_t>& FBytes;
    size_t FPos = 0;
};

// Fills a record from a parsed event, copying a sysex or meta block to the heap. A block longer
// than the 16-bit DataLength can describe is cut to what it can describe, so that DataLength
// always matches the bytes that are there.
void FillRecord(TMidiEvent& record, const TParsedEvent& event) {
    // Reset first, so Reserved and the unused union bytes are zero.
    record = TMidiEvent{};
    record.Time = event.Time;
    record.Status = event.Status;
    if (!TMidiEvent::StatusHasBlock(event.Status)) {
        record.Data.Bytes[0] = event.Data1;
        record.Data.Bytes[1] = event.Data2;
        return;
    }
    const bool meta = event.Status == midi::StatusMeta;
    // A meta event adds one byte for its type. Example: a meta payload of 70000 bytes gives a
    // length of 65535, and only 65534 payload bytes are copied.
    const uint32_t length = std::min<uint32_t>(event.Length + (meta ? 1 : 0), kMaxDataLength);
    auto block = std::make_unique_for_overwrite<uint8_t[]>(length);
    if (meta) {
        block[0] = event.MetaType;
        if (length > 1) std::memcpy(block.get() + 1, event.Data, length - 1);
    } else if (length > 0) {
        std::memcpy(block.get(), event.Data, length);
    }
    record.DataLength = static_cast<uint16_t>(length);
    record.Data.Block = block.release();
}

// Only block statuses own heap memory; for channel records the union holds data bytes, which must
// not be deleted.
void ReleaseBlock(TMidiEvent& record) {
    if (record.HasBlock()) delete[] record.Data.Block;
    record.Data.Block = nullptr;
}

// ReadBuffer raises EStreamRead when fewer than four bytes remain.
uint32_t ReadBigEndian32(TStream& source) {
    uint8_t b[4];
    source.ReadBuffer(b, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

// The capacity is fixed here; a load or insert beyond it raises EVirtualMemory from SetSize.
TMidiTrackStream::TMidiTrackStream(int32_t maxEvents)
    : TVirtualMemoryStream(CapacityBytes(maxEvents)) {}

TMidiTrackStream::~TMidiTrackStream() {
    ReleaseEvents();
}

// Frees the blocks of the counted records only; the committed memory is kept for reuse.
void TMidiTrackStream::ReleaseEvents() {
    TMidiEvent* records = Records();
    for (int32_t i = 0; i < FEventCount; ++i) ReleaseBlock(records[i]);
    FEventCount = 0;
    FNameIndex = -1;
}

void TMidiTrackStream::EnsureRoomFor(int32_t count) {
    // SetSize grows by at least GrowStep (1024 bytes, which is 64 records), so most inserts commit
    // nothing.
    const int64_t needed = int64_t{count} * kRecordSize;
    if (Size() < needed) SetSize(needed);
}

void TMidiTrackStream::LoadFromStream(TStream& source) {
    char id[4] = {};
    if (source.Read(id, 4) != 4 || std::memcmp(id, "MTrk", 4) != 0)
        throw EMidiTrackStream(midi::MsgInvalidFormat);
    const uint32_t length = ReadBigEndian32(source);
    // The chunk length is checked against the source before allocating, so a corrupt length cannot
    // cause a huge allocation.
    if (length > source.Remaining()) throw EStreamRead();
    std::vector<uint8_t> chunk(length);
    source.ReadBuffer(chunk.data(), length);

    // The old events are released only after the chunk has been fully read. A parse error in the
    // first walk therefore leaves the track empty.
    ReleaseEvents();
    FFirstProgram = 0;
    FChannel = 0;

    TChunkReader reader(chunk);
    int64_t count = 0;
    bool endOfTrack = false;
    bool programFound = false;
    bool channelFound = false;
    int32_t lastTime = 0;
    // The first pass stores no records, so any format error is raised before the track is resized.
    reader.Walk([&](const TParsedEvent& event) {
        ++count;
        lastTime = event.Time;
        if (event.Status == midi::StatusMeta && event.MetaType == midi::MetaEndOfTrack)
            endOfTrack = true;
        // The channel is taken from the first channel message, and the program from the first
        // program change.
        if (event.Status < 0xF0 && !channelFound) {
            FChannel = event.Status & 0x0F;
            channelFound = true;
        }
        if ((event.Status & 0xF0) == 0xC0 && !programFound) {
            FFirstProgram = event.Data1;
            programFound = true;
        }
    });

    // One resize to hold every record, plus a slot for an End of Track appended when the chunk
    // lacks one; more than the capacity raises EVirtualMemory.
    SetSize((count + (endOfTrack ? 0 : 1)) * kRecordSize);
    TMidiEvent* records = Records();
    // This walk parses the same bytes again, so it meets no error that the first pass did not
    // raise.
    reader.Walk([&](const TParsedEvent& event) {
        const int32_t index = FEventCount;
        FillRecord(records[index], event);
        ++FEventCount;
        if (event.Status != midi::StatusMeta) return;
        // A Track Name always takes the index, so the last one wins. A Text or Lyric event takes
        // it only while no name has been found.
        if (event.MetaType == midi::MetaTrackName ||
            (FNameIndex < 0 &&
             (event.MetaType == midi::MetaText || event.MetaType == midi::MetaLyric)))
            FNameIndex = index;
    });
    // The appended End of Track takes the last event's time (0 for an empty chunk), and its block
    // is just the type byte.
    if (!endOfTrack) {
        TParsedEvent end;
        end.Time = lastTime;
        end.Status = midi::StatusMeta;
        end.MetaType = midi::MetaEndOfTrack;
        FillRecord(records[FEventCount], end);
        ++FEventCount;
    }
    // Position is left just past the last record.
    SetPosition(int64_t{FEventCount} * kRecordSize);
}

// Each insert at time 0 lands before the final End of Track, so the result is Port at index 0,
// Track Name at index 1, and End of Track at index 2.
void TMidiTrackStream::InitEmptyTrack() {
    InsertMetaEvent(0, midi::MetaEndOfTrack, {});
    InsertMetaEvent(0, midi::MetaPort, {});
    TMidiEvent* name = InsertMetaEvent(0, midi::MetaTrackName, {});
    FNameIndex = static_cast<int32_t>(name - Records());
}

TMidiEvent* TMidiTrackStream::EventAt(int32_t index) {
    // Out-of-range indices, including the -1 from FindEventIndex, give null.
    return index >= 0 && index < FEventCount ? Records() + index : nullptr;
}

const TMidiEvent* TMidiTrackStream::EventAt(int32_t index) const {
    return index >= 0 && index < FEventCount ? Records() + index : nullptr;
}

// Binary search: on a match it stops at that index, otherwise low ends at the first later event.
// Example: with times [0,10,10,10,20], time 10 gives 1 in mode 0 and 3 in mode 1; time 15 gives 4;
// time 25 gives -1.
int32_t TMidiTrackStream::FindEventIndex(int32_t time, int mode) const {
    const TMidiEvent* records = Records();
    int32_t low = 0;
    int32_t high = FEventCount - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        if (records[mid].Time == time) {
            low = mid;
            break;
        }
        if (records[mid].Time < time)
            low = mid + 1;
        else
            high = mid - 1;
    }
    int32_t index = low;
    while (index < FEventCount && records[index].Time < time) ++index;
    if (index >= FEventCount) return -1;
    if (records[index].Time > time) return index;
    if (mode == 0) {
        while (index > 0 && records[index - 1].Time == time) --index;
    } else if (mode == 1) {
        while (index + 1 < FEventCount && records[index + 1].Time == time) ++index;
    }
    return index;
}

TMidiEvent* TMidiTrackStream::EventAtTime(int32_t time, int mode) {
    return EventAt(FindEventIndex(time, mode));
}

const TMidiEvent* TMidiTrackStream::EventAtTime(int32_t time, int mode) const {
    return EventAt(FindEventIndex(time, mode));
}

TMidiEvent* TMidiTrackStream::InsertEvent(int32_t time, TMidiEventBody body, uint16_t dataLength) {
    const bool hasBlock = TMidiEvent::StatusHasBlock(body.Status);
    // A block status with dataLength 0 and no block is accepted and stored with a null block.
    if (hasBlock && dataLength > 0 && !body.Block)
        throw std::invalid_argument("InsertEvent: sysex or meta event without its block");

    TMidiEvent* last = EventAt(FEventCount - 1);
    // This is done before the search, so a later time finds the End of Track at that time and the
    // new event goes before it.
    if (last && last->IsEndOfTrack() && last->Time < time) last->Time = time;

    EnsureRoomFor(FEventCount + 1);
    int32_t index = 0;
    if (FEventCount > 0) {
        const int32_t i = FindEventIndex(time, 1);
        if (i < 0) throw EMidiTrackStream(midi::MsgSystemErrorInserting);
        // When i is an event at time that is not the last record, the insert goes after it. When i
        // is the last record or a later event, the insert goes before it. Example: with
        // [0,5,10(EOT)], time 5 inserts at 2, and time 20 moves the End of Track to 20 and also
        // inserts at 2.
        index = (i != FEventCount - 1 && Records()[i].Time == time) ? i + 1 : i;
    }

    TMidiEvent* records = Records();
    // Records are plain data, so moving them carries their block pointers and ownership along.
    // Pointers to records at or after index now refer to different events.
    std::memmove(records + index + 1, records + index,
                 static_cast<size_t>(FEventCount - index) * kRecordSize);
    TMidiEvent& record = records[index];
    record = TMidiEvent{};
    record.Time = time;
    record.Status = body.Status;
    if (hasBlock) {
        // DataLength is the caller's dataLength, kept only when a block came with it.
        record.DataLength = body.Block ? dataLength : 0;
        record.Data.Block = body.Block.release();
    } else {
        record.Data.Bytes[0] = body.Data1;
        record.Data.Bytes[1] = body.Data2;
    }
    ++FEventCount;
    // The name record shifts up when the insert lands at or before it.
    if (FNameIndex >= index) ++FNameIndex;
    return &record;
}

TMidiEvent* TMidiTrackStream::InsertMetaEvent(int32_t time, uint8_t metaType,
                                              uint16_t payloadLength, const void* payload) {
    // Example: a payloadLength of 65535 gives a length of 65535, so the last payload byte is
    // dropped. A null payload gives payloadLength zero bytes.
    const size_t length = std::min<size_t>(size_t{payloadLength} + 1, kMaxDataLength);
    TMidiEventBody body;
    body.Status = midi::StatusMeta;
    body.Block = std::make_unique_for_overwrite<uint8_t[]>(length);
    body.Block[0] = metaType;
    if (length > 1 && payload) std::memcpy(body.Block.get() + 1, payload, length - 1);
    if (length > 1 && !payload) std::memset(body.Block.get() + 1, 0, length - 1);
    return InsertEvent(time, std::move(body), static_cast<uint16_t>(length));
}

TMidiEvent* TMidiTrackStream::InsertMetaEvent(int32_t time, uint8_t metaType,
                                              std::string_view payload) {
    // Capped at 65534 so that the payload plus the type byte fits in DataLength.
    const size_t length = std::min<size_t>(payload.size(), kMaxDataLength - 1);
    return InsertMetaEvent(time, metaType, static_cast<uint16_t>(length), payload.data());
}

TMidiEvent* TMidiTrackStream::NameEvent() {
    return EventAt(FNameIndex);
}

const TMidiEvent* TMidiTrackStream::NameEvent() const {
    return EventAt(FNameIndex);
}

std::string TMidiTrackStream::TrackName() const {
    const TMidiEvent* name = NameEvent();
    // The name event may be a Text or Lyric event; its payload is returned raw.
    if (!name || !name->IsMeta() || name->DataLength == 0) return {};
    return std::string(name->MetaPayload());
}

void TMidiTrackStream::SetTrackName(std::string_view text) {
    text = text.substr(0, kMaxDataLength - 1);
    TMidiEvent* name = NameEvent();
    // Without a name event, a Track Name is inserted at time 0, after the other events at time 0.
    if (!name) {
        name = InsertMetaEvent(0, midi::MetaTrackName, text);
        FNameIndex = static_cast<int32_t>(name - Records());
        return;
    }
    // The new block is made before the old one is released, so a failed allocation keeps the old
    // name. The record keeps its time and becomes a Track Name even if it was a Text or Lyric
    // event.
    auto block = std::make_unique_for_overwrite<uint8_t[]>(text.size() + 1);
    block[0] = midi::MetaTrackName;
    std::memcpy(block.get() + 1, text.data(), text.size());
    ReleaseBlock(*name);
    name->Status = midi::StatusMeta;
    name->DataLength = static_cast<uint16_t>(text.size() + 1);
    name->Data.Block = block.release();
}

void TMidiTrackStream::SetChannel(uint8_t ch) {
    // Example: ch 17 becomes channel 1.
    ch &= 0x0F;
    if (ch == FChannel) return;
    FChannel = ch;
    TMidiEvent* records = Records();
    // Only the low nibble changes, so 0x93 moved to channel 5 becomes 0x95.
    for (int32_t i = 0; i < FEventCount; ++i)
        if (records[i].IsChannelMessage())
            records[i].Status = static_cast<uint8_t>((records[i].Status & 0xF0) | ch);
}
