// The iterator against track outputs on a recording device: what a move sends, the chase of
// controllers when moving back, and the end of the song.

#include <gtest/gtest.h>

#include "midi/cmpMidiIterator.h"
#include "tests/midi/SongOnDevice.h"
#include "tests/support/MidiFileWriter.h"

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;
using Texts = std::vector<std::string>;

// The first track holds only End of Track. The events of the second track start at ticks 0, 0, 0,
// 10, 50, 96, 96 and 100, since each delta counts from the event before it.
TEST(MidiIteratorTest, SendsChannelMessagesBeforeThePositionAndNotesOnlyWhenAsked) {
    SongOnDevice rig(MidiFileWriter(1, 96)
                         .AddTrack(TrackBuilder().EndOfTrack())
                         .AddTrack(TrackBuilder()
                                       .Program(0, 0, 5)
                                       .Controller(0, 0, 7, 100)
                                       .NoteOn(0, 0, 60, 100)
                                       .Sysex(10, 0xF0, "\x7E\x7F\x09\x01\xF7")
                                       .Controller(40, 0, 10, 20)  // tick 50
                                       .NoteOff(46, 0, 60)         // tick 96
                                       .Controller(0, 0, 11, 90)
                                       .Text(4, "fim")
                                       .EndOfTrack())
                         .Bytes());
    TMidiIterator iterator;
    iterator.SetMidiData(rig.Song.get());
    iterator.SetTrackOutputs(&rig.Outputs);
    // Attaching the outputs sends the tick-0 program change but neither the tick-0 controller nor
    // the note-on.
    EXPECT_EQ(rig.TakeMessages(), Texts{"C0 05 00"});  // the track's instrument
    EXPECT_FALSE(iterator.EndOfSong());

    iterator.MoveToTicks(96);  // notes off: a seek
    // Only messages strictly before tick 96 go out here: the program, volume 100 (0x64) and the
    // pan of tick 50 (0x14). The tick-0 note-on stays unsent because notes are off, and the
    // note-off and controller 11 at tick 96 wait.
    EXPECT_EQ(rig.TakeMessages(), (Texts{"C0 05 00", "B0 07 64", "B0 0A 14"}));
    EXPECT_FALSE(iterator.EndOfSong());

    iterator.SetPlayNotes(true);
    iterator.MoveToTicks(101);  // the events at 96 were waiting; text and End of Track are not sent
    EXPECT_EQ(rig.TakeMessages(), (Texts{"80 3C 00", "B0 0B 5A"}));
    // End of Track at tick 100 is now behind the position, so the song counts as over.
    EXPECT_TRUE(iterator.EndOfSong());
}

// On the melody track, controller 1 takes value i at tick 100·i and note 60+i plays from tick
// 100·i+50. The third track holds a program change and a pitch bend on channel 1 at tick 300, and
// its End of Track at tick 1000.
TEST(MidiIteratorTest, MovingBackReplaysControllersAndProgramsWithoutNotes) {
    TrackBuilder melody;
    for (uint8_t i = 0; i < 10; ++i) {
        melody.Controller(i == 0 ? 0 : 50, 0, 1, i)
            .NoteOn(50, 0, 60 + i, 100)
            .NoteOff(0, 0, 60 + i);
    }
    SongOnDevice rig(MidiFileWriter(1, 96)
                         .AddTrack(TrackBuilder().EndOfTrack())
                         .AddTrack(melody.EndOfTrack())
                         .AddTrack(TrackBuilder()
                                       .Program(300, 1, 7)
                                       .Message(0, 0xE1, 0, 80)
                                       .NoteOn(0, 1, 40, 90)
                                       .EndOfTrack(700))
                         .Bytes());
    TMidiIterator iterator;
    iterator.SetMidiData(rig.Song.get());
    iterator.SetTrackOutputs(&rig.Outputs);
    iterator.SetPlayNotes(true);
    iterator.MoveToTicks(1000);
    rig.TakeMessages();

    iterator.SetPlayNotes(false);
    iterator.MoveToTicks(500);
    // Controller values 0 to 4 come from ticks 0 to 400, and value 5 at tick 500 is not sent. They
    // come out track by track, followed by the third track's program and bend from tick 300. No
    // note message is replayed.
    EXPECT_EQ(rig.TakeMessages(), (Texts{"B0 01 00", "B0 01 01", "B0 01 02", "B0 01 03", "B0 01 04",
                                         "C1 07 00", "E1 00 50"}));
    EXPECT_EQ(iterator.Ticks(), 500);
    // At PPQN 96 and the default 600 ms a quarter, a tick is 6.25 ms, so 500 × 6.25 = 3125.
    EXPECT_EQ(iterator.Time(), 3125);
}

TEST(MidiIteratorTest, AdvanceSendsTheLastEventsBeforeTheSongEnds) {
    SongOnDevice rig(MidiFileWriter(1, 96)
                         .AddTrack(TrackBuilder().EndOfTrack())
                         .AddTrack(TrackBuilder()
                                       .Controller(0, 0, 7, 100)
                                       .NoteOn(0, 0, 60, 100)
                                       .NoteOff(96, 0, 60)  // 600 ms: the last channel message
                                       .Text(96, "depois do fim")
                                       .EndOfTrack())
                         .Bytes());
    TMidiIterator iterator;
    iterator.SetMidiData(rig.Song.get());
    iterator.SetTrackOutputs(&rig.Outputs);

    // 600 ms is exactly 96 ticks, and an event on the current tick is not sent yet.
    iterator.Advance(600);  // lands exactly on the last event's tick
    EXPECT_EQ(iterator.Ticks(), 96);
    EXPECT_EQ(rig.TakeMessages(), (Texts{"B0 07 64", "90 3C 64"}));
    EXPECT_FALSE(iterator.EndOfSong());
    EXPECT_FALSE(iterator.PlayNotes());

    iterator.Advance(10);  // passes it: the note ends through the song, not a silencing
    EXPECT_EQ(rig.TakeMessages(), Texts{"80 3C 00"});
    EXPECT_EQ(iterator.Time(), 610);

    iterator.Advance(10);  // past the last channel message: the song is over
    EXPECT_TRUE(iterator.EndOfSong());
    // Advancing once the song is over leaves the time at 610.
    EXPECT_EQ(iterator.Time(), 610);
    EXPECT_TRUE(rig.TakeMessages().empty());

    // Asking the length leaves the cursors alone: nothing is sent again.
    EXPECT_EQ(iterator.Duration(), 600);
    iterator.MoveToTicks(iterator.Ticks() + 1);
    EXPECT_TRUE(rig.TakeMessages().empty());
}

TEST(MidiIteratorTest, WithoutOutputsTheIteratorIsAPositionAtItsEnd) {
    SongOnDevice rig(
        MidiFileWriter(1, 96)
            .AddTrack(TrackBuilder().EndOfTrack())
            .AddTrack(TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).EndOfTrack())
            .Bytes());
    TMidiIterator iterator;
    iterator.SetMidiData(rig.Song.get());
    // With no outputs the song reads as over straight away, yet the position still moves.
    EXPECT_TRUE(iterator.EndOfSong());
    iterator.Advance(300);
    // 300 ms at 6.25 ms a tick gives 48 ticks.
    EXPECT_EQ(iterator.Ticks(), 48);
    EXPECT_TRUE(rig.TakeMessages().empty());
}
