/*
 * Exercises the track reader and the growable memory behind it. Event bytes are wrapped into an
 * MTrk chunk by the fixtures and loaded with LoadFromStream. Summary flattens each record into
 * numbers for comparison, and MessageOf turns a thrown error into its text so malformed input is
 * checked message by message. The tests cover running status, sysex and meta parsing, the End of
 * Track added on load, errors that leave the track empty, the event capacity, time lookup, inserts
 * that keep End of Track last, naming, channel changes, long blocks, and records that stay put as
 * the track grows.
 */
#include "midi/unitMidiTrackStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/MidiFileWriter.h"

using fixtures::TrackBuilder;

namespace {

// Turns spaced hex such as "3C 64" into bytes. At a space, i steps back one so that the loop's +2
// lands on the next digit: at i=2 the space turns i into 1, and then i=3 reads "64".
std::string Hex(std::string_view hex) {
    std::string bytes;
    // The i + 1 < size test makes sure two digits are left, so a lone trailing digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Loads a track from event bytes alone: fixtures::Chunk adds the MTrk id and length, and the track
// comes back on the heap for the tests to query.
std::unique_ptr<TMidiTrackStream> ReadTrack(std::string_view eventBytes) {
    TMemoryStream source(fixtures::Chunk("MTrk", eventBytes));
    auto track = std::make_unique<TMidiTrackStream>();
    track->LoadFromStream(source);
    return track;
}

// Time, status, data1, data2 of every record (block events show their first block byte).
std::vector<std::vector<int>> Summary(const TMidiTrackStream& track) {
    // Block records give three numbers and the others give four. For a meta event the first block
    // byte is its type, which is why End of Track shows as {time, 0xFF, 0x2F}. Times are absolute,
    // with the deltas already summed.
    std::vector<std::vector<int>> rows;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TMidiEvent* e = track.EventAt(i);
        if (e->HasBlock())
            rows.push_back({e->Time, e->Status, e->DataLength ? e->Data.Block[0] : -1});
        else
            rows.push_back({e->Time, e->Status, e->Data1(), e->Data2()});
    }
    return rows;
}

// Returns the exception's text, or a marker that no expected message equals, so a case that throws
// nothing fails with a readable difference.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace

TEST(VirtualMemoryStream, GrowsInStepsWithinCapacityWithoutMoving) {
    TVirtualMemoryStream stream(5000);
    EXPECT_EQ(stream.Size(), 0);
    stream.SetSize(10);
    // The request of 10 is rounded up to a whole step of 1024.
    EXPECT_EQ(stream.Size(), 1024);  // at least one grow step
    uint8_t* base = stream.Memory();
    std::memset(base, 0xAB, 1024);
    // 4500 is more than one step beyond 1024, and the size becomes exactly what was asked.
    stream.SetSize(4500);
    EXPECT_EQ(stream.Size(), 4500);
    // A step of 1024 from 4500 would reach 5524, which is past the 5000 capacity.
    stream.SetSize(4600);
    EXPECT_EQ(stream.Size(), 5000);  // the step is cut at the capacity
    // Growing never moved the memory, so base still points at the bytes filled with 0xAB.
    EXPECT_EQ(stream.Memory(), base);
    EXPECT_EQ(base[1023], 0xAB);

    // A request over capacity throws and leaves the size as it was.
    EXPECT_EQ(MessageOf([&] { stream.SetSize(5001); }), "Size exceeds capacity");
    EXPECT_EQ(stream.Size(), 5000);

    stream.SetSize(100);  // shrinking keeps the bytes below the new size
    EXPECT_EQ(stream.Size(), 100);
    EXPECT_EQ(base[99], 0xAB);
}

TEST(VirtualMemoryStream, WriteGrowsAndInitialSizeIsCommitted) {
    TVirtualMemoryStream stream(3000, 8);
    EXPECT_EQ(stream.Size(), 8);
    stream.SetPosition(8);
    const std::string text = "karaoke";
    EXPECT_EQ(stream.Write(text.data(), 7), 7);
    EXPECT_EQ(stream.Position(), 15);
    // Writing 7 bytes after the 8 committed ones grows the size by one step, to 1032, while the
    // position moves only by the 7 bytes written.
    EXPECT_EQ(stream.Size(), 8 + 1024);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()) + 8, 7), text);
    // An initial size above the capacity is refused by the constructor.
    EXPECT_THROW(TVirtualMemoryStream(100, 101), EVirtualMemory);
}

TEST(MidiTrackStream, ReadsRunningStatusAndAddsNothingWhenEndOfTrackPresent) {
    // The deltas are 00, then 0x60 = 96 for a note that uses running status (3C 00, velocity 0),
    // then 00 for the End of Track at 96.
    auto track = ReadTrack(Hex("00 90 3C 64 60 3C 00 00 FF 2F 00"));
    EXPECT_EQ(Summary(*track), (std::vector<std::vector<int>>{
                                   {0, 0x90, 60, 100}, {96, 0x90, 60, 0}, {96, 0xFF, 0x2F}}));
    // End of Track's DataLength of 1 is its type byte, with no payload.
    EXPECT_EQ(track->EventAt(2)->DataLength, 1);
    // Each event is one fixed-size TMidiEvent record, and loading leaves the position just past
    // the third one.
    EXPECT_EQ(track->Position(), 3 * int64_t{sizeof(TMidiEvent)});
}

TEST(MidiTrackStream, ReadsEveryKindOfEvent) {
    TrackBuilder b;
    b.Name("Piano")
        .Program(0, 3, 25)
        .Message(10, 0xD3, 77)  // channel pressure: one data byte
        .Running(0, 70)         // running status with one data byte
        .Sysex(5, 0xF0, Hex("7E 7F 09 01 F7"))
        .Raw(Hex("00 F8"))  // a system real-time byte: no data
        .Running(0, 71)     // running status survives sysex and other statuses
        .EndOfTrack(20);
    auto track = ReadTrack(b.Bytes());
    EXPECT_EQ(track->TrackName(), "Piano");
    // The channel and program come from the program change on channel 3 (status 0xC3).
    EXPECT_EQ(track->FirstProgram(), 25);
    EXPECT_EQ(track->Channel(), 3);
    EXPECT_EQ(track->EventAt(4)->BlockBytes(), Hex("7E 7F 09 01 F7"));
    EXPECT_EQ(track->EventAt(4)->DataLength, 5);
    // Times accumulate to 0, 10, 15 and 35. The real-time byte F8 takes no data and does not break
    // the running status.
    EXPECT_EQ(Summary(*track), (std::vector<std::vector<int>>{{0, 0xFF, 0x03},
                                                              {0, 0xC3, 25, 0},
                                                              {10, 0xD3, 77, 0},
                                                              {10, 0xD3, 70, 0},
                                                              {15, 0xF0, 0x7E},
                                                              {15, 0xF8, 0, 0},
                                                              {15, 0xD3, 71, 0},
                                                              {35, 0xFF, 0x2F}}));
}

TEST(MidiTrackStream, RunningStatusSurvivesMetaAndEndOfTrackIsAddedWhenMissing) {
    TrackBuilder b;
    b.NoteOn(0, 1, 60, 100).Lyric(10, "la").Running(20, 60, 0).Running(7, 62, 90);
    auto track = ReadTrack(b.Bytes());
    // The lyric meta event at 10 does not clear the 0x91 running status, and the End of Track is
    // added at the last time, 37.
    EXPECT_EQ(Summary(*track), (std::vector<std::vector<int>>{{0, 0x91, 60, 100},
                                                              {10, 0xFF, 0x05},
                                                              {30, 0x91, 60, 0},
                                                              {37, 0x91, 62, 90},
                                                              {37, 0xFF, 0x2F}}));
    // The added End of Track is built like one that was read, with DataLength 1.
    EXPECT_EQ(track->EventAt(4)->DataLength, 1);
}

TEST(MidiTrackStream, EventsAfterEndOfTrackAreRead) {
    auto track = ReadTrack(TrackBuilder().EndOfTrack(5).NoteOn(5, 0, 64, 1).Bytes());
    // Reading goes on to the chunk's end, so the note's delta of 5 counts from the End of Track at
    // 5.
    EXPECT_EQ(Summary(*track), (std::vector<std::vector<int>>{{5, 0xFF, 0x2F}, {10, 0x90, 64, 1}}));
}

TEST(MidiTrackStream, UnterminatedSysexContinuesWithF7) {
    auto track = ReadTrack(TrackBuilder()
                               .Sysex(0, 0xF0, Hex("43 12"))
                               .Sysex(4, 0xF7, Hex("00 F7"))
                               .Sysex(0, 0xF0, "")  // empty: not terminated either
                               .Sysex(0, 0xF7, Hex("F7"))
                               .EndOfTrack()
                               .Bytes());
    // Each sysex packet, continuation or not, becomes one record: four sysex records plus End of
    // Track.
    ASSERT_EQ(track->EventCount(), 5);
    EXPECT_EQ(track->EventAt(1)->BlockBytes(), Hex("00 F7"));
    // An empty F0 packet has DataLength 0, which Summary shows as -1.
    EXPECT_EQ(track->EventAt(2)->DataLength, 0);
}

TEST(MidiTrackStream, NameIsTheLastTrackNameOrElseTheFirstTextOrLyric) {
    struct Case {
        const char* what;
        TrackBuilder events;
        std::string name;
    };
    const Case cases[] = {
        {"later name replaces earlier", TrackBuilder().Name("A").Name("B", 5), "B"},
        {"text after name ignored", TrackBuilder().Name("A").Text(1, "T"), "A"},
        {"first text, then a name wins", TrackBuilder().Text(0, "T").Name("A", 1), "A"},
        {"first of text and lyric", TrackBuilder().Lyric(0, "L").Text(1, "T"), "L"},
        {"no name", TrackBuilder().NoteOn(0, 0, 60, 1), ""},
        {"empty name", TrackBuilder().Name(""), ""},
    };
    for (const Case& c : cases) {
        auto track = ReadTrack(c.events.Bytes());
        EXPECT_EQ(track->TrackName(), c.name) << c.what;
        // Every case starts with a one-byte delta, so Bytes()[1] is the first status. A name event
        // is found whenever a name was read, and also for an empty Name, whose meta event comes
        // first; only the note-only track has none.
        EXPECT_EQ(track->NameEvent() == nullptr, c.name.empty() && c.events.Bytes()[1] != '\xFF')
            << c.what;
    }
}

TEST(MidiTrackStream, MalformedChunksRaiseClearErrors) {
    const std::string invalid = midi::MsgInvalidFormat;
    struct Case {
        const char* what;
        std::string chunk;  // the whole chunk, header included
        std::string message;
    };
    // An id cut short is reported as a wrong format, while a cut length, a cut event or a length
    // past the data is an unexpected end of file. A data byte before any status has no running
    // status to use.
    const Case cases[] = {
        {"not a track chunk", fixtures::Chunk("MThd", Hex("00 FF 2F 00")), invalid},
        {"source ends inside the id", "MTr", invalid},
        {"source ends inside the length", "MTrk" + Hex("00 00"), "Unexpected end of file"},
        {"length beyond the source", "MTrk" + fixtures::BigEndian32(100) + Hex("00 FF 2F 00"),
         "Unexpected end of file"},
        {"data byte first", fixtures::Chunk("MTrk", Hex("00 3C 64")), "Error in Running Status"},
        {"sysex not followed by F7", fixtures::Chunk("MTrk", Hex("00 F0 02 43 12 00 90 3C 64")),
         "Error in Sysex"},
        {"delta of five bytes", fixtures::Chunk("MTrk", Hex("81 80 80 80 00 90 3C 64")), invalid},
        {"times beyond 32 bits",
         fixtures::Chunk(
             "MTrk", Hex("FF FF FF 7F 90 3C 64") +
                         [] {
                             std::string notes;
                             // FF FF FF 7F is the largest four-byte delta, 268 435 455. Nine of
                             // them sum to 2 415 919 095, which is beyond the largest signed
                             // 32-bit value.
                             for (int i = 0; i < 8; ++i) notes += Hex("FF FF FF 7F 3C 00");
                             return notes;
                         }()),
         invalid},
        {"note cut by the chunk end", fixtures::Chunk("MTrk", Hex("00 90 3C")),
         "Unexpected end of file"},
        {"delta cut by the chunk end", fixtures::Chunk("MTrk", Hex("00 90 3C 64 81")),
         "Unexpected end of file"},
        {"meta length beyond the chunk", fixtures::Chunk("MTrk", Hex("00 FF 03 08 41 42")),
         "Unexpected end of file"},
        {"sysex length beyond the chunk", fixtures::Chunk("MTrk", Hex("00 F0 8F FF FF 7F 41")),
         "Unexpected end of file"},
        {"meta without its type", fixtures::Chunk("MTrk", Hex("00 FF")), "Unexpected end of file"},
    };
    for (const Case& c : cases) {
        TMemoryStream source(c.chunk);
        TMidiTrackStream track;
        EXPECT_EQ(MessageOf([&] { track.LoadFromStream(source); }), c.message) << c.what;
        // A failed load leaves no events behind, whatever was read before the error.
        EXPECT_EQ(track.EventCount(), 0) << c.what;
    }
}

TEST(MidiTrackStream, MoreThanCapacityEventsFailOnReadAndOnInsert) {
    TrackBuilder full;
    full.NoteOn(0, 0, 60, 100);
    // Starting the loop at 2 leaves one slot for the End of Track that loading adds.
    for (int i = 2; i < TMidiTrackStream::DefaultMaxEvents; ++i) full.Running(1, 60, 0);
    auto track = ReadTrack(full.Bytes());  // 99 999 notes + the added End of Track
    ASSERT_EQ(track->EventCount(), TMidiTrackStream::DefaultMaxEvents);
    EXPECT_EQ(MessageOf([&] { track->InsertMetaEvent(0, midi::MetaText, "x"); }),
              "Size exceeds capacity");
    // A full track refuses even a meta insert and keeps its count.
    EXPECT_EQ(track->EventCount(), TMidiTrackStream::DefaultMaxEvents);

    full.EndOfTrack(0).NoteOn(0, 0, 1, 1);  // 100 001 events in the chunk
    TMemoryStream source(full.Chunk());
    TMidiTrackStream over;
    // An over-long chunk fails while it is read; it is not cut short.
    EXPECT_EQ(MessageOf([&] { over.LoadFromStream(source); }), "Size exceeds capacity");
}

TEST(MidiTrackStream, FindEventIndexByTimeAndMode) {
    auto track = ReadTrack(TrackBuilder()
                               .NoteOn(0, 0, 60, 1)
                               .NoteOn(10, 0, 61, 1)
                               .NoteOn(0, 0, 62, 1)
                               .NoteOn(0, 0, 63, 1)
                               .NoteOn(10, 0, 64, 1)
                               .EndOfTrack()
                               .Bytes());
    struct Case {
        int time, mode, index;
    };
    // The times are 0, 10, 10, 10, 20, with End of Track at 20. Both modes look for the earliest
    // time at or after the request: mode 0 gives the first event at that time and mode 1 the last.
    // So 10 gives 1 or 3, and 15 gives 4 either way. Past the last time the result is -1.
    const Case cases[] = {{-5, 0, 0}, {0, 0, 0},  {0, 1, 0},  {5, 0, 1},   {10, 0, 1}, {10, 1, 3},
                          {15, 1, 4}, {20, 0, 4}, {20, 1, 5}, {21, 0, -1}, {21, 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(track->FindEventIndex(c.time, c.mode), c.index) << c.time << "/" << c.mode;
    // Any other mode returns some event at that time, here one of the three at 10.
    const int any = track->FindEventIndex(10, 2);
    EXPECT_TRUE(any >= 1 && any <= 3);
    EXPECT_EQ(track->EventAtTime(21, 0), nullptr);
    EXPECT_EQ(track->EventAtTime(15, 0), track->EventAt(4));

    TMidiTrackStream empty;
    // An empty track finds nothing, and EventAt gives null for out-of-range indices.
    EXPECT_EQ(empty.FindEventIndex(0, 0), -1);
    EXPECT_EQ(empty.EventAt(-1), nullptr);
    EXPECT_EQ(empty.EventAt(0), nullptr);
}

TEST(MidiTrackStream, InsertKeepsEndOfTrackLast) {
    auto track =
        ReadTrack(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(10, 0, 62, 1).EndOfTrack(0).Bytes());
    // Same time as events in the middle: after them.
    track->InsertEvent(0, TMidiEventBody::Channel(0xB0, 7, 100), 0);
    // Same time as the last events: before the last one.
    track->InsertEvent(10, TMidiEventBody::Channel(0xB0, 10, 64), 0);
    // After the End of Track: the End of Track moves along and stays last.
    TMidiEvent* late = track->InsertMetaEvent(50, midi::MetaLyric, "fim");
    // The inserted meta record's payload is the text alone, without its type byte.
    EXPECT_EQ(late->MetaPayload(), "fim");
    EXPECT_EQ(Summary(*track), (std::vector<std::vector<int>>{{0, 0x90, 60, 1},
                                                              {0, 0xB0, 7, 100},
                                                              {10, 0x90, 62, 1},
                                                              {10, 0xB0, 10, 64},
                                                              {50, 0xFF, 0x05},
                                                              {50, 0xFF, 0x2F}}));
}

TEST(MidiTrackStream, InsertAfterTheLastEventWithoutEndOfTrackFails) {
    TMidiTrackStream track;
    track.InsertEvent(0, TMidiEventBody::Channel(0x90, 60, 1), 0);
    // Without an End of Track there is nothing to insert before at a later time, so the insert
    // throws and the count stays at 1.
    EXPECT_EQ(MessageOf([&] { track.InsertEvent(5, TMidiEventBody::Channel(0x80, 60, 0), 0); }),
              "System error inserting event");
    EXPECT_EQ(track.EventCount(), 1);
}

TEST(MidiTrackStream, InitEmptyTrackAndRenaming) {
    TMidiTrackStream track;
    track.InitEmptyTrack();
    // An empty track holds a port meta event, an empty track name and End of Track, all at time 0.
    EXPECT_EQ(Summary(track),
              (std::vector<std::vector<int>>{{0, 0xFF, 0x21}, {0, 0xFF, 0x03}, {0, 0xFF, 0x2F}}));
    EXPECT_EQ(track.NameEvent(), track.EventAt(1));
    EXPECT_EQ(track.TrackName(), "");
    track.SetTrackName("Voz");
    EXPECT_EQ(track.TrackName(), "Voz");
    // DataLength 4 is the type byte plus the three bytes of "Voz".
    EXPECT_EQ(track.EventAt(1)->DataLength, 4);

    // A text event taken as the name is rewritten in place as a track name.
    auto read = ReadTrack(TrackBuilder().Text(3, "old").EndOfTrack().Bytes());
    read->SetTrackName("new");
    EXPECT_EQ(read->EventCount(), 2);
    EXPECT_EQ(read->EventAt(0)->MetaType(), midi::MetaTrackName);
    // The rewrite keeps the record's time of 3 and adds no event.
    EXPECT_EQ(read->EventAt(0)->Time, 3);
    EXPECT_EQ(read->TrackName(), "new");

    // Without a name event, one is inserted at time 0.
    auto unnamed = ReadTrack(TrackBuilder().NoteOn(0, 0, 60, 1).EndOfTrack(4).Bytes());
    unnamed->SetTrackName("Baixo");
    // The name goes after the note that is also at time 0, which makes it index 1, before the End
    // of Track.
    EXPECT_EQ(unnamed->EventCount(), 3);
    EXPECT_EQ(unnamed->EventAt(1)->MetaPayload(), "Baixo");
    EXPECT_EQ(unnamed->NameEvent(), unnamed->EventAt(1));
}

TEST(MidiTrackStream, NameEventFollowsItsRecordWhenInsertsShiftIt) {
    auto track =
        ReadTrack(TrackBuilder().NoteOn(0, 0, 60, 1).Name("Melodia", 5).EndOfTrack(5).Bytes());
    // Three inserts at time 1 land before the name at time 5 and push it from index 1 to 4.
    for (int i = 0; i < 3; ++i) track->InsertEvent(1, TMidiEventBody::Channel(0xB0, 7, 1), 0);
    EXPECT_EQ(track->NameEvent(), track->EventAt(4));
    EXPECT_EQ(track->TrackName(), "Melodia");
}

TEST(MidiTrackStream, SetChannelMovesChannelMessagesOnly) {
    auto track = ReadTrack(TrackBuilder()
                               .NoteOn(0, 2, 60, 1)
                               .Program(0, 2, 5)
                               .Raw(Hex("00 F8"))
                               .Name("x")
                               .EndOfTrack()
                               .Bytes());
    EXPECT_EQ(track->Channel(), 2);
    // Only channel statuses take the new low nibble: 0x92 becomes 0x99 and 0xC2 becomes 0xC9,
    // while F8 and the meta 0xFF are kept.
    track->SetChannel(9);
    EXPECT_EQ(track->Channel(), 9);
    EXPECT_EQ(track->EventAt(0)->Status, 0x99);
    EXPECT_EQ(track->EventAt(1)->Status, 0xC9);
    EXPECT_EQ(track->EventAt(2)->Status, 0xF8);
    EXPECT_EQ(track->EventAt(3)->Status, 0xFF);
}

TEST(MidiTrackStream, BlocksLongerThanSixteenBitsAreCutToWhatDataLengthSays) {
    const std::string text(70000, 'a');
    auto track = ReadTrack(TrackBuilder()
                               .Meta(0, midi::MetaText, text)
                               .Sysex(0, 0xF0, text + "\xF7")
                               .EndOfTrack()
                               .Bytes());
    // DataLength stops at 65535, and the meta payload holds one byte less, 65534, because the type
    // byte counts toward the length.
    EXPECT_EQ(track->EventAt(0)->DataLength, 65535);
    EXPECT_EQ(track->EventAt(0)->MetaPayload(), text.substr(0, 65534));
    EXPECT_EQ(track->EventAt(1)->DataLength, 65535);
    // The sysex's F7 lies past the cut, yet reading continues to End of Track instead of failing
    // with the sysex error.
    EXPECT_TRUE(track->EventAt(2)->IsEndOfTrack());  // the sysex still counts as terminated
}

TEST(MidiTrackStream, RecordsStayPutWhileTheTrackGrows) {
    TMidiTrackStream track;
    track.InitEmptyTrack();
    const TMidiEvent* first = track.EventAt(0);
    for (int i = 0; i < 20000; ++i)
        track.InsertEvent(i, TMidiEventBody::WithBlock(0xF0, "\x7E\xF7"), 2);
    // 20 000 inserts of a two-byte sysex after the three records of an empty track give 20 003.
    // The End of Track follows to the last time, 19 999, and the first record's address never
    // changes, so pointers to records survive growth.
    EXPECT_EQ(track.EventAt(0), first);
    EXPECT_EQ(first->MetaType(), midi::MetaPort);
    EXPECT_EQ(track.EventCount(), 20003);
    EXPECT_TRUE(track.EventAt(20002)->IsEndOfTrack());
    EXPECT_EQ(track.EventAt(20002)->Time, 19999);
}
