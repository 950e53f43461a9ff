/*
 * Checks TMidiPosition, which turns ticks into milliseconds and into bars and beats through a
 * song's conductor track. Each song is written as MIDI file bytes by the fixture writer, read back
 * through a memory stream and bound with SetMidiData; the position is then moved with SetTicks,
 * SetTime or MoveToBarBeat. The expected numbers assume three things the cases show. The first
 * argument of each TrackBuilder event is a delta from the previous event. A song without a tempo
 * runs at 600 ms a quarter and a song without a signature is in 4/4. Time is truncated to whole
 * milliseconds once per tempo segment.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "midi/cmpMidiData.h"
#include "midi/cmpMidiIterator.h"
#include "tests/support/MidiFileWriter.h"

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;

namespace {

// Reads the header before the tracks, since the tracks follow it in the same stream.
std::unique_ptr<TMidiData> ReadSong(const std::string& bytes) {
    auto song = std::make_unique<TMidiData>();
    TMemoryStream stream{std::string_view(bytes)};
    song->ReadHeader(stream);
    song->ReadTracks(stream);
    return song;
}

// A conductor track and one note track.
std::unique_ptr<TMidiData> Song(uint16_t division, TrackBuilder conductor,
                                TrackBuilder notes = TrackBuilder().NoteOn(0, 0, 60, 100)) {
    // Writes a format 1 file whose first track is the conductor. The default note track gives the
    // song one channel message; EndOfTrack closes both tracks.
    return ReadSong(MidiFileWriter(1, division)
                        .AddTrack(conductor.EndOfTrack())
                        .AddTrack(notes.EndOfTrack())
                        .Bytes());
}

// Make is a plain function pointer, so each case uses a capture-free lambda that builds a fresh
// song.
struct TickTimeCase {
    const char* Name;
    std::unique_ptr<TMidiData> (*Make)();
    int32_t Tick;
    int32_t Ms;
    int32_t TickAtMs;  // SetTime(Ms) gives this tick (truncation may lose one)
};

}  // namespace

TEST(MidiPositionTest, TicksToMillisecondsThroughTheTempoMap) {
    const TickTimeCase cases[] = {
        {"no tempo: 600 ms a quarter", [] { return Song(180, TrackBuilder()); }, 180, 600, 180},
        {"no tempo, half a quarter", [] { return Song(180, TrackBuilder()); }, 90, 300, 90},
        {"tempo 500000 in the conductor", [] { return Song(96, TrackBuilder().Tempo(0, 500000)); },
         96, 500, 96},
        {"tempo in another track is ignored",
         [] { return Song(96, TrackBuilder(), TrackBuilder().Tempo(0, 500000)); }, 96, 600, 96},
        {"tempo truncated to whole ms", [] { return Song(96, TrackBuilder().Tempo(0, 499999)); },
         96, 499, 96},
        // 5.2 ms a tick, truncated once in each one-tick segment: 5 + 5 + 5, then 3 ticks: 15.
        {"truncation once per tempo segment",
         [] {
             // Tempo events sit at ticks 0, 1, 2 and 3. At 500000 and division 96 a tick is about
             // 5.21 ms, so each one-tick segment truncates to 5. From tick 3, 15 ms gives 15 * 96
             // / 500 = 2.88, so SetTime(30) lands on tick 5.
             return Song(96,
                         TrackBuilder().Tempo(0, 500000).Tempo(1, 500000).Tempo(1, 500000).Tempo(
                             1, 500000));
         },
         6, 30, 5},
        {"tempo change mid-song",
         [] { return Song(96, TrackBuilder().Tempo(0, 500000).Tempo(96, 1000000)); }, 192, 1500,
         192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto song = c.Make();
        TMidiPosition position;
        position.SetMidiData(song.get());
        position.SetTicks(c.Tick);
        EXPECT_EQ(position.Ticks(), c.Tick);
        EXPECT_EQ(position.Time(), c.Ms);
        // And back from the time to the tick.
        TMidiPosition byTime;
        byTime.SetMidiData(song.get());
        byTime.SetTime(c.Ms);
        EXPECT_EQ(byTime.Ticks(), c.TickAtMs);
        EXPECT_EQ(byTime.Time(), c.Ms);
    }
}

TEST(MidiPositionTest, SetTimeKeepsTheRequestedTimeAndSetTicksTruncates) {
    // No tempo means 600 ms a quarter, so at division 96 a tick is 6.25 ms.
    auto song = Song(96, TrackBuilder());  // 6.25 ms a tick
    TMidiPosition position;
    position.SetMidiData(song.get());
    // 1003 / 6.25 = 160.48 ticks, truncated to 160, while Time keeps the 1003 that was asked for.
    position.SetTime(1003);
    EXPECT_EQ(position.Ticks(), 160);
    EXPECT_EQ(position.Time(), 1003);
    position.SetTicks(161);
    // 161 * 6.25 = 1006.25, truncated to 1006.
    EXPECT_EQ(position.Time(), 1006);
    // Backwards restarts the conductor walk from the start.
    position.SetTime(100);
    EXPECT_EQ(position.Ticks(), 16);
    EXPECT_EQ(position.Time(), 100);
}

TEST(MidiPositionTest, TimeSignaturesGiveBarsAndBeats) {
    struct Case {
        const char* Name;
        TrackBuilder Conductor;
        int32_t Tick, Bar, Beat, BeatTick, TicksPerBeat;
    };
    // At division 96 a 3/4 bar is 288 ticks and a 4/4 bar is 384. In 6/8 a beat is an eighth of 48
    // ticks, so tick 100 is beat 2 plus 4. In 2/2 a beat is a half of 192, so tick 400 is bar 1
    // plus 16.
    const Case cases[] = {
        {"3/4 from the start", TrackBuilder().TimeSignature(0, 3, 2), 300, 1, 0, 12, 96},
        {"4/4 by default", TrackBuilder(), 500, 1, 1, 20, 96},
        // 4/4 bars of 384: tick 200 is inside bar 0, so the new 3/4 starts bar 1 there.
        {"unfinished bar counts whole", TrackBuilder().TimeSignature(200, 3, 2), 200, 1, 0, 0, 96},
        {"after the change", TrackBuilder().TimeSignature(200, 3, 2), 200 + 288 + 100, 2, 1, 4, 96},
        {"eighth-note beats", TrackBuilder().TimeSignature(0, 6, 3), 100, 0, 2, 4, 48},
        {"half-note beats", TrackBuilder().TimeSignature(0, 2, 1), 400, 1, 0, 16, 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto song = Song(96, c.Conductor);
        TMidiPosition position;
        position.SetMidiData(song.get());
        position.SetTicks(c.Tick);
        EXPECT_EQ(position.Bar(), c.Bar);
        EXPECT_EQ(position.Beat(), c.Beat);
        EXPECT_EQ(position.BeatTick(), c.BeatTick);
        EXPECT_EQ(position.TicksPerBeat(), c.TicksPerBeat);
    }
}

TEST(MidiPositionTest, MoveToBarBeatFollowsSignatureChanges) {
    // 4/4 for one bar, then 3/4 and a slower tempo from tick 384.
    auto song = Song(96, TrackBuilder().TimeSignature(384, 3, 2).Tempo(0, 1000000));
    TMidiPosition position;
    position.SetMidiData(song.get());
    // Bar 0 is 384 ticks of 4/4 and bar 1 is 288 ticks of 3/4. Then one 96-tick beat and 5 ticks
    // follow, giving 773.
    position.MoveToBarBeat(2, 1, 5);
    EXPECT_EQ(position.Ticks(), 384 + 288 + 96 + 5);
    EXPECT_EQ(position.Time(), 2400 + (288 + 96 + 5) * 1000 / 96);
    EXPECT_EQ(position.Bar(), 2);
    EXPECT_EQ(position.Beat(), 1);
    EXPECT_EQ(position.BeatTick(), 5);
    // Backwards goes through the start again.
    position.MoveToBarBeat(0, 2, 0);
    EXPECT_EQ(position.Ticks(), 192);
    EXPECT_EQ(position.Numerator(), 4);
}

TEST(MidiPositionTest, LastEventTickAndDurationCountChannelMessagesOnly) {
    // Deltas put the note off at 480 and the note track's text at 780. The conductor's text lands
    // at 2000, so neither text may count.
    auto song = Song(96, TrackBuilder().Tempo(0, 500000).Text(2000, "fim"),
                     TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).Text(300, "x"));
    TMidiPosition position;
    EXPECT_EQ(position.LastEventTick(), 0);  // no song
    position.SetMidiData(song.get());
    // The conductor has no channel message: its first record (the tempo at 0) counts.
    EXPECT_EQ(position.LastEventTick(), 480);
    position.SetTime(1234);
    // Duration is the time at tick 480: 480 * 500 / 96 = 2500 ms.
    EXPECT_EQ(position.Duration(), 2500);
    EXPECT_EQ(position.Time(), 1234);  // left where it was
    // 1234 * 96 / 500 = 236.9, truncated to 236.
    EXPECT_EQ(position.Ticks(), 236);
}

TEST(MidiPositionTest, NewSongKeepsTheTickPosition) {
    auto slow = Song(96, TrackBuilder());
    auto fast = Song(96, TrackBuilder().Tempo(0, 300000));
    TMidiPosition position;
    position.SetMidiData(slow.get());
    position.SetTicks(96);
    EXPECT_EQ(position.Time(), 600);
    // Rebinding keeps the tick and recomputes the time: 96 ticks at 300000 give 300 ms.
    position.SetMidiData(fast.get());
    EXPECT_EQ(position.Ticks(), 96);
    EXPECT_EQ(position.Time(), 300);
}

// Songs come from outside: broken conductor events must give a position, never a crash, a hang
// or a time that wraps negative.
TEST(MidiPositionTest, HostileConductorEventsAreSurvived) {
    struct Case {
        const char* Name;
        uint16_t Division;
        TrackBuilder Conductor;
        int32_t Tick;
    };
    const Case cases[] = {
        {"division 0", 0, TrackBuilder().Tempo(0, 500000), 1000},
        {"tempo below 1 ms a quarter", 96, TrackBuilder().Tempo(0, 999).Tempo(960, 500000), 1000},
        {"tempo too short", 96, TrackBuilder().Meta(0, 0x51, "\x07"), 1000},
        {"signature too short", 96, TrackBuilder().Meta(0, 0x58, "\x03"), 1000},
        {"numerator 0", 96, TrackBuilder().TimeSignature(0, 0, 2).TimeSignature(100, 4, 2), 1000},
        {"denominator power 200", 96, TrackBuilder().TimeSignature(0, 4, 200), 1000},
        {"slowest tempo at the last tick", 1, TrackBuilder().Tempo(0, 0xFFFFFF),
         std::numeric_limits<int32_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is always written with a valid division; a zero division reaches the position
        // only through SetPPQN after reading.
        auto song = Song(c.Division == 0 ? 96 : c.Division, c.Conductor);
        song->SetPPQN(c.Division);
        TMidiPosition position;
        position.SetMidiData(song.get());
        // With division 1 and 0xFFFFFF microseconds a quarter, INT32_MAX ticks far exceed an int32
        // count of milliseconds, yet Time must stay non-negative.
        position.SetTicks(c.Tick);
        EXPECT_EQ(position.Ticks(), c.Tick);
        EXPECT_GE(position.Time(), 0);
        // Converts back from a time inside the song; this must not give a negative tick.
        position.SetTime(position.Time() / 2 + 1);
        EXPECT_GE(position.Ticks(), 0);
        // Broken signatures such as numerator 0 or power 200 must still let bar and beat
        // arithmetic finish.
        position.MoveToBarBeat(3, 1, 0);
        position.SetTime(50);
        // After all that, SetTime still keeps the exact requested time.
        EXPECT_EQ(position.Time(), 50);
    }
}
