// Track outputs against a recording device: one port per track on one open device, rebuilding
// for another song, cursors, instruments and a device that will not open.

#include <gtest/gtest.h>

#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/support/MidiFileWriter.h"

using Kind = RecordingMidiDevice::Kind;
using Messages = std::vector<uint32_t>;

namespace {

// A song of `tracks` tracks; track i (from 1) plays program `programs[i-1]` on channel i.
void ReadSong(TMidiData& song, const std::vector<uint8_t>& programs) {
    // Division 96 with a named conductor at 500000 as track 0. Track i plays on channel byte i, so
    // status 0x9i and 0xCi address track i.
    fixtures::MidiFileWriter file(1, 96);
    file.AddTrack(fixtures::TrackBuilder().Name("Maestro").Tempo(0, 500000).EndOfTrack());
    for (size_t i = 0; i < programs.size(); ++i) {
        const auto channel = static_cast<uint8_t>(i + 1);
        file.AddTrack(fixtures::TrackBuilder()
                          .Program(0, channel, programs[i])
                          .NoteOn(0, channel, 60, 100)
                          .NoteOff(96, channel, 60)
                          .EndOfTrack());
    }
    // The stream reads the header first and then the tracks that follow it.
    TMemoryStream stream(file.Bytes());
    song.ReadHeader(stream);
    song.ReadTracks(stream);
}

// Members are destroyed in reverse order. Outputs goes first, while the song it points to and the
// registered Device are still alive.
class TrackOutputsTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingMidiDevice> Device = RecordingMidiDevice::Create();
    ScopedMidiDevices Devices{{Device}};
    TMidiData Song;
    TTrackOutputs Outputs;
};

}  // namespace

TEST_F(TrackOutputsTest, OnePortPerTrackOnOneOpenDevice) {
    ReadSong(Song, {0, 24, 40, 56});  // five tracks with the conductor
    Outputs.SetMidiData(&Song);
    // Setting a song alone builds nothing; outputs exist only while active.
    EXPECT_EQ(Outputs.Count(), 0);
    Outputs.SetActive(true);
    ASSERT_EQ(Outputs.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const TTrackOutput* output = Outputs.Output(i);
        EXPECT_EQ(output->Track(), Song.Track(i));
        EXPECT_EQ(output->Cursor, 0);
        EXPECT_TRUE(output->Port()->Active());
        // Every port shares the handle of the first one, so the device is opened once for all
        // tracks.
        EXPECT_EQ(output->Port()->Handle(), Outputs.Output(0)->Port()->Handle());
    }
    // Indexes past either end give null rather than failing.
    EXPECT_EQ(Outputs.Output(5), nullptr);
    EXPECT_EQ(Outputs.Output(-1), nullptr);
    EXPECT_EQ(Device->Count(Kind::Open), 1);

    // Leaves a note sounding on channel byte 2. Deactivating must then end it with a note off at
    // velocity 0.
    Outputs.Output(2)->Port()->SendShortMessage(0x92, 60, 100);
    Outputs.SetActive(false);
    EXPECT_EQ(Outputs.Count(), 0);
    EXPECT_EQ(Device->OpenConnections(), 0);
    EXPECT_EQ(Device->ShortMessages().back(), PackShortMessage(0x82, 60, 0));
}

TEST_F(TrackOutputsTest, AnotherSongRebuildsActiveOutputs) {
    ReadSong(Song, {0, 0});
    TMidiData other;
    ReadSong(other, {0});
    Outputs.SetDefaultOutputPort(0);
    Outputs.SetMidiData(&Song);
    Outputs.SetActive(true);
    // Two note tracks plus the conductor.
    EXPECT_EQ(Outputs.Count(), 3);
    Outputs.SetMidiData(&other);
    EXPECT_TRUE(Outputs.Active());
    ASSERT_EQ(Outputs.Count(), 2);
    EXPECT_EQ(Outputs.Output(1)->Track(), other.Track(1));
    // Rebinding while active closes the old connection and opens a new one. That makes two opens
    // in total, with one still open.
    EXPECT_EQ(Device->Count(Kind::Open), 2);
    EXPECT_EQ(Device->OpenConnections(), 1);

    Outputs.SetActive(false);
    // While inactive, a new song builds no outputs and opens nothing more.
    Outputs.SetMidiData(&Song);  // inactive: nothing is built
    EXPECT_EQ(Outputs.Count(), 0);
    EXPECT_EQ(Device->Count(Kind::Open), 2);
}

TEST_F(TrackOutputsTest, ResetCursorsAndInstruments) {
    ReadSong(Song, {24, 0});
    Outputs.SetMidiData(&Song);
    Outputs.SetActive(true);
    Outputs.Output(1)->Cursor = 3;
    Outputs.Output(2)->Cursor = 2;
    Outputs.ResetCursors();
    for (int i = 0; i < Outputs.Count(); ++i) EXPECT_EQ(Outputs.Output(i)->Cursor, 0);

    Device->Clear();
    // Program changes go only where the track's program differs from what the device has. A second
    // call finds nothing to change and sends nothing.
    Outputs.ResetInstruments();
    // Track 1 names program 24 on channel 2; track 2's program 0 is what the device has.
    EXPECT_EQ(Device->ShortMessages(), Messages{PackShortMessage(0xC1, 24)});
    Device->Clear();
    Outputs.ResetInstruments();
    EXPECT_EQ(Device->ShortMessages(), Messages{});

    Outputs.Output(1)->Port()->SendShortMessage(0x91, 60, 100);
    Outputs.Output(2)->Port()->SendShortMessage(0xB2, 10, 0);
    Device->Clear();
    Outputs.AllNotesOff();
    // AllNotesOff ends the sounding note, and ResetControllers sets controller 10 back to 64 only
    // where it was changed.
    Outputs.ResetControllers();
    EXPECT_EQ(Device->ShortMessages(),
              (Messages{PackShortMessage(0x81, 60, 0), PackShortMessage(0xB2, 10, 64)}));
}

TEST_F(TrackOutputsTest, BusyDeviceFailsActivationAndLeavesTheOutputsUntilDeactivated) {
    ReadSong(Song, {0, 0});
    Outputs.SetMidiData(&Song);
    // Makes the next device open fail as already allocated.
    Device->SetOpenResult(MIDIOUT_ALLOCATED);
    try {
        Outputs.SetActive(true);
        ADD_FAILURE() << "no exception";
    } catch (const EMidiOutputPort& e) {
        EXPECT_STREQ(e.what(), midi::MsgOutputInUse);
    }
    EXPECT_TRUE(Outputs.Active());
    // Activation stops at the first port whose open fails. The outputs stay active with that
    // single, inactive port until SetActive(false) clears them.
    ASSERT_EQ(Outputs.Count(), 1);
    EXPECT_FALSE(Outputs.Output(0)->Port()->Active());
    Outputs.AllNotesOff();  // harmless on inactive ports
    Outputs.ResetInstruments();
    Outputs.SetActive(false);
    EXPECT_EQ(Outputs.Count(), 0);

    Device->SetOpenResult(MIDIOUT_NOERROR);
    // Once the device opens again, all three outputs are built.
    Outputs.SetActive(true);
    EXPECT_EQ(Outputs.Count(), 3);
}

TEST_F(TrackOutputsTest, WithoutSongOrOnAnotherDevice) {
    // Active with no song gives no outputs.
    Outputs.SetActive(true);
    EXPECT_EQ(Outputs.Count(), 0);
    Outputs.SetActive(false);

    auto second = RecordingMidiDevice::Create();
    // Registers two devices for the rest of the test, so port id 1 selects the second one.
    ScopedMidiDevices devices({Device, second});
    ReadSong(Song, {0});
    Outputs.SetMidiData(&Song);
    Outputs.SetDefaultOutputPort(1);
    Outputs.SetActive(true);
    EXPECT_EQ(Outputs.Output(1)->Port()->PortId(), 1);
    EXPECT_EQ(second->OpenConnections(), 1);
    EXPECT_EQ(Device->OpenConnections(), 0);
    Outputs.SetActive(false);
}
