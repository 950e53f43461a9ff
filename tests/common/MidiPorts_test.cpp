/*
 * Tests the MIDI output menu and port switching against recording fake devices that are installed
 * for the scope of each test. RecognizeMidiPorts builds one item per device plus the mapper, and
 * on a first start it may test the mapper and store the choice. TestOpenPort opens, resets and
 * closes one port. MidiPortClick stores the choice and passes the port to a callback, which here
 * moves a playing song to the new device. The fixture points the settings at a temporary folder
 * and clears that again at the end, so each test starts with no stored OutputPortNo.
 */
#include "common/MidiPorts.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <set>

#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "platform/Clock.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PeriodicTimer.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/TempFolder.h"

namespace {

class MidiPortsTest : public ::testing::Test {
  protected:
    MidiPortsTest() { TReg::SetSettingsFolder(QString::fromStdString(Settings.Path().string())); }
    ~MidiPortsTest() override { TReg::SetSettingsFolder(QString()); }

    // True once something has written the output port into the settings, which lets each case tell
    // a stored choice from a merely returned one.
    static bool Stored() { return TReg().ValueExists("OutputPortNo"); }

    TTempFolder Settings{"midi-ports"};
    // Listed first in Devices, so it is device 0; the cases set the mapper's answer through its
    // open result.
    std::shared_ptr<RecordingMidiDevice> Synth =
        RecordingMidiDevice::Create("Sintetizador", MOD_SYNTH);
    std::shared_ptr<RecordingMidiDevice> Port =
        RecordingMidiDevice::Create("Porta USB", MOD_MIDIPORT);
    // The vector's order gives the device numbers used by the menu and by TestOpenPort: Synth is 0
    // and Port is 1.
    ScopedMidiDevices Devices{std::vector<std::shared_ptr<MidiOutDevice>>{Synth, Port}};
};

TEST_F(MidiPortsTest, ItemsNameEachDeviceThenTheMapperAndTheFirstStartStoresWhatOpens) {
    struct Case {
        int32_t Stored;
        unsigned MapperOpens;  // what the default device answers
        int32_t Output;
        int Checked;
        bool Written;
    };
    // Worked cases: a stored 1 selects item 1 and writes nothing; a stored -1 checks the mapper
    // item, index 2, without writing; a stored 3 points past the two devices, so it is treated
    // like a first start.
    const Case cases[] = {
        {-2, MIDIOUT_NOERROR, -1, 2, true},     // first start: the mapper, tested and stored
        {-2, MIDIOUT_ALLOCATED, -1, 2, false},  // busy: tried again at the next start
        {3, MIDIOUT_NOERROR, -1, 2, true},      // a device since removed counts as not chosen
        {1, MIDIOUT_NOERROR, 1, 1, false},     {-1, MIDIOUT_NOERROR, -1, 2, false},
    };
    for (const Case& c : cases) {
        // Settings are wiped before each case so that the Written check sees only what this case
        // stored.
        TReg().DeleteKeyTree();
        Synth->SetOpenResult(c.MapperOpens);
        int32_t output = c.Stored;
        const TMidiPortMenu menu = RecognizeMidiPorts(output);
        ASSERT_EQ(menu.Items.size(), 3u);
        EXPECT_EQ(menu.DeviceCount, 2);
        EXPECT_EQ(menu.Items[0].Caption, "Sintetizador (synthesizer)");
        EXPECT_EQ(menu.Items[0].Name, "Porta_Midi_0");
        EXPECT_EQ(menu.Items[1].Caption, "Porta USB (MIDI hardware port)");
        EXPECT_EQ(menu.Items[1].Name, "Porta_Midi_1");
        EXPECT_EQ(menu.Items[2].Caption, "MIDI Mapper");
        EXPECT_EQ(menu.Items[2].Name, "MIDI_MAPPER");
        EXPECT_EQ(menu.Items[2].Port, -1);
        EXPECT_EQ(output, c.Output) << c.Stored;
        EXPECT_EQ(menu.CheckedIndex, c.Checked) << c.Stored;
        EXPECT_EQ(Stored(), c.Written) << c.Stored;
        if (c.Written) {
            EXPECT_EQ(TReg().ReadInteger("OutputPortNo", 0), -1);
        }
        EXPECT_EQ(Synth->OpenConnections(), 0);  // the test closes what it opened
    }
}

TEST_F(MidiPortsTest, WithoutDevicesTheSubmenuIsHiddenAndNothingIsStored) {
    // An empty device list for this test only; the function must still turn the -2 into -1 without
    // storing it.
    ScopedMidiDevices none{std::vector<std::shared_ptr<MidiOutDevice>>{}};
    int32_t output = -2;
    const TMidiPortMenu menu = RecognizeMidiPorts(output);
    EXPECT_TRUE(menu.Items.empty());
    EXPECT_EQ(menu.CheckedIndex, -1);
    EXPECT_EQ(output, -1);
    EXPECT_FALSE(Stored());
}

TEST(MidiPortCaptions, TechnologySuffixes) {
    const std::pair<uint16_t, const char*> cases[] = {{1, " (MIDI hardware port)"},
                                                      {2, " (synthesizer)"},
                                                      {3, " (square wave synthesizer)"},
                                                      {4, " (FM synthesizer)"},
                                                      {5, " (Microsoft MIDI mapper)"},
                                                      {7, " (other:7)"},
                                                      {0, " (other:0)"}};
    // Codes 0 and 7 are outside the known technologies and fall through to "other:" followed by
    // the raw number.
    for (const auto& [technology, suffix] : cases) EXPECT_EQ(TechnologySuffix(technology), suffix);
}

TEST_F(MidiPortsTest, TestOpenPortOpensResetsAndCloses) {
    EXPECT_EQ(TestOpenPort(1), MIDIOUT_NOERROR);
    EXPECT_EQ(Port->Count(RecordingMidiDevice::Kind::Open), 1);
    EXPECT_EQ(Port->Count(RecordingMidiDevice::Kind::Reset), 1);
    EXPECT_EQ(Port->OpenConnections(), 0);
    Port->SetOpenResult(MIDIOUT_ALLOCATED);
    EXPECT_EQ(TestOpenPort(1), MIDIOUT_ALLOCATED);
    // Port number 5 is past both devices.
    EXPECT_EQ(TestOpenPort(5), MIDIOUT_BADDEVICEID);
}

// Note-ons (channel 0) a device got, by key.
std::vector<int> KeysPlayed(const RecordingMidiDevice& device) {
    std::vector<int> keys;
    for (uint32_t message : device.ShortMessages())
        if (MessageStatus(message) == 0x90 && MessageData2(message) > 0)
            keys.push_back(MessageData1(message));
    return keys;
}

// Notes a device still sounds after everything it was told: a reset or "all notes off" ends them.
int SoundingNotes(const RecordingMidiDevice& device) {
    // Notes are keyed as channel*128 + key, so the same key on two channels stays two notes; for
    // example, channel 1 key 60 is 188.
    std::set<int> sounding;
    for (const RecordingMidiDevice::Entry& entry : device.Log()) {
        const uint8_t status = MessageStatus(entry.Message);
        // A reset or controller 123 on any channel empties the whole set, not only that channel's
        // notes.
        if (entry.What == RecordingMidiDevice::Kind::Reset ||
            (entry.What == RecordingMidiDevice::Kind::ShortMsg && (status & 0xF0) == 0xB0 &&
             MessageData1(entry.Message) == 123)) {
            sounding.clear();
        } else if (entry.What == RecordingMidiDevice::Kind::ShortMsg) {
            const int note = (status & 0x0F) * 128 + MessageData1(entry.Message);
            if ((status & 0xF0) == 0x90 && MessageData2(entry.Message) > 0) sounding.insert(note);
            const bool off = (status & 0xF0) == 0x80 ||
                             ((status & 0xF0) == 0x90 && MessageData2(entry.Message) == 0);
            if (off) sounding.erase(note);
        }
    }
    return int(sounding.size());
}

TEST_F(MidiPortsTest, ChoosingAnotherDeviceMidSongGoesOnFromTheSamePlace) {
    static int argc = 1;
    static char name[] = "midi_ports_test";
    static char* argv[] = {name, nullptr};
    // Created only when none exists and never deleted, so later tests in the same process reuse
    // it.
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);

    // One note a quarter (500 ms), keys 60, 61, ...; an organ sound set at the start.
    constexpr uint32_t Q = 96;
    fixtures::TrackBuilder conductor;
    conductor.Name("Conductor").Tempo(0, 500000).EndOfTrack();
    fixtures::TrackBuilder melody;
    melody.Name("Melodia").Program(0, 0, 19);
    for (int i = 0; i < 8; ++i) melody.NoteOn(0, 0, 60 + i, 100).NoteOff(Q, 0, 60 + i);
    melody.EndOfTrack();
    const std::string path = Settings.PathWithSlash() + "song.mid";
    fixtures::WriteFile(
        path, fixtures::MidiFileWriter(1, Q).AddTrack(conductor).AddTrack(melody).Bytes());

    QImage stage(640, 480, QImage::Format_RGB32);
    ManualClock clock;
    // The raw pointer is kept after the song takes ownership so that the test can fire the timer
    // by hand.
    auto* timer = new ManualPeriodicTimer;
    TMidiKar song(&stage, LoadLyricFont(), nullptr, 0, clock,
                  std::unique_ptr<PeriodicTimer>(timer));
    song.LoadSong(path, false);
    // Each step moves the manual clock 25 ms and then fires the timer once, so play(1250) runs 50
    // steps.
    const auto play = [&](int ms) {
        for (int t = 0; t < ms; t += 25) {
            clock.Advance(25);
            timer->Fire();
        }
    };
    play(1250);  // keys 60, 61, 62 started on the synthesizer
    int32_t output = 0;
    int32_t given = -9;
    // The item names the USB port, device 1; output and the stored setting are expected to follow
    // it.
    MidiPortClick({"Porta USB (MIDI hardware port)", "Porta_Midi_1", 1}, output, [&](int32_t port) {
        given = port;
        song.SetOutputPort(port);
    });
    EXPECT_EQ(output, 1);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(TReg().ReadInteger("OutputPortNo", -9), 1);
    EXPECT_EQ(song.State(), 2);
    // Runs from 1250 ms to 3250 ms, which covers the starts at 1500, 2000, 2500 and 3000 ms, that
    // is keys 63 to 66.
    play(2000);

    EXPECT_EQ(KeysPlayed(*Synth), (std::vector<int>{60, 61, 62}));
    EXPECT_EQ(KeysPlayed(*Port), (std::vector<int>{63, 64, 65, 66}));
    // The new device gets the song's sound before its first note.
    const std::vector<uint32_t> sent = Port->ShortMessages();
    // Program change on channel 0 to sound 19, the same one the melody track sets at tick 0.
    const auto program = std::find(sent.begin(), sent.end(), PackShortMessage(0xC0, 19));
    const auto firstNote =
        std::find_if(sent.begin(), sent.end(), [](uint32_t m) { return MessageStatus(m) == 0x90; });
    EXPECT_LT(program - sent.begin(), firstNote - sent.begin());
    // No note is left sounding on the synthesizer the music left.
    EXPECT_EQ(SoundingNotes(*Synth), 0);
}

}  // namespace
