// Output ports against recording devices: device sharing, open failures, transposition, volume
// limits, note accounting, sustain release, controller reset and instrument selection.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "midi/cmpMidiOutput.h"
#include "platform/MidiDeviceRecording.h"

using Kind = RecordingMidiDevice::Kind;
using Messages = std::vector<uint32_t>;

namespace {

constexpr uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) {
    return PackShortMessage(status, data1, data2);
}

class MidiOutputTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingMidiDevice> Dev0 = RecordingMidiDevice::Create("Zero");
    std::shared_ptr<RecordingMidiDevice> Dev1 = RecordingMidiDevice::Create("Um");
    ScopedMidiDevices Devices{{Dev0, Dev1}};

    // An active port on device 0 whose opening is already out of the device's log.
    std::unique_ptr<TMidiOutputPort> OpenPort(int32_t id = 0) {
        auto port = std::make_unique<TMidiOutputPort>();
        port->SetPortId(id);
        port->SetActive(true);
        Dev0->Clear();
        Dev1->Clear();
        return port;
    }
};

}  // namespace

TEST_F(MidiOutputTest, PortsOfOneDeviceShareOneOpenDevice) {
    TMidiOutputPort a, b;
    a.SetActive(true);
    b.SetActive(true);
    EXPECT_TRUE(a.Active() && b.Active());
    EXPECT_EQ(a.Physical(), b.Physical());
    EXPECT_EQ(a.Handle(), b.Handle());
    EXPECT_NE(a.Handle(), nullptr);
    EXPECT_EQ(a.ClientSlot(), 0);
    EXPECT_EQ(b.ClientSlot(), 1);
    EXPECT_EQ(Dev0->Count(Kind::Open), 1);
    EXPECT_EQ(TPhysicalOutputPort::OpenCount(), 1);

    a.SetActive(false);
    EXPECT_EQ(a.Handle(), nullptr);
    EXPECT_EQ(Dev0->OpenConnections(), 1);
    // The free client slot goes to the next port that attaches.
    TMidiOutputPort c;
    c.SetActive(true);
    EXPECT_EQ(c.ClientSlot(), 0);
    c.SetActive(false);

    b.SetActive(false);
    EXPECT_EQ(Dev0->OpenConnections(), 0);
    EXPECT_EQ(TPhysicalOutputPort::OpenCount(), 0);
    const auto log = Dev0->Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].What, Kind::Reset);  // reset, then closed
    EXPECT_EQ(log.back().What, Kind::Close);
}

TEST_F(MidiOutputTest, OpenFailuresRaiseTheirMessageAndLeaveThePortInactive) {
    const struct {
        unsigned Result;
        const char* Message;
    } cases[] = {
        {MIDIOUT_ALLOCATED, midi::MsgOutputInUse},
        {MIDIOUT_ERROR, midi::MsgOutputUnusable},
        {MIDIOUT_NODRIVER, midi::MsgOutputUnusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Result);
        Dev0->SetOpenResult(c.Result);
        TMidiOutputPort port;
        try {
            port.SetActive(true);
            ADD_FAILURE() << "no exception";
        } catch (const EMidiOutputPort& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        EXPECT_FALSE(port.Active());
        EXPECT_EQ(port.Physical(), nullptr);
        EXPECT_EQ(TPhysicalOutputPort::OpenCount(), 0);
        port.SendShortMessage(0x90, 60, 100);  // dropped silently
        EXPECT_EQ(port.NoteCount(0, 60), 0);
    }
    TMidiOutputPort missing;
    missing.SetPortId(7);
    EXPECT_THROW(missing.SetActive(true), EMidiOutputPort);

    Dev0->SetOpenResult(MIDIOUT_NOERROR);
    TMidiOutputPort port;
    port.SetActive(true);
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(Dev0->ShortMessages(), Messages{});
}

TEST_F(MidiOutputTest, TransposesNotesButNotOnTheDrumChannel) {
    const struct {
        int32_t Key;
        uint32_t In;
        uint32_t Out;
    } cases[] = {
        {2, Msg(0x90, 60, 100), Msg(0x90, 62, 100)},
        {2, Msg(0x80, 60, 64), Msg(0x80, 62, 64)},
        {2, Msg(0x99, 60, 100), Msg(0x99, 60, 100)},  // channel 10
        {2, Msg(0x90, 126, 100), Msg(0x90, 127, 100)},
        {-5, Msg(0x90, 3, 100), Msg(0x90, 0, 100)},  // clamped at the bottom too
        {INT_MAX, Msg(0x90, 60, 1), Msg(0x90, 127, 1)},
        {INT_MIN, Msg(0x90, 60, 1), Msg(0x90, 0, 1)},
        {2, Msg(0xA0, 60, 10), Msg(0xA0, 60, 10)},  // key pressure is not a note message
        {2, Msg(0xB0, 60, 10), Msg(0xB0, 60, 10)},
        {3, Msg(0x9F, 0xFF, 0xFF), Msg(0x9F, 127, 127)},  // stray top bits dropped
    };
    auto port = OpenPort();
    for (const auto& c : cases) {
        port->SetKeyIncrement(c.Key);
        Dev0->Clear();
        port->SendShortMessage(c.In);
        EXPECT_EQ(Dev0->ShortMessages(), Messages{c.Out}) << std::hex << c.In;
    }
    // Accounting uses the note as the song wrote it.
    EXPECT_EQ(port->NoteCount(0, 60), 2);
    EXPECT_EQ(port->NoteCount(9, 60), 1);
}

TEST_F(MidiOutputTest, DropsSystemMessagesAndEverythingWhenInactive) {
    auto port = OpenPort();
    port->SendShortMessage(Msg(0xF8, 0));
    port->SendShortMessage(Msg(0xFF, 0));
    port->SendShortMessage(Msg(0x3C, 0x40));  // no status byte at all
    EXPECT_EQ(Dev0->ShortMessages(), Messages{});
    port->SetActive(false);
    Dev0->Clear();
    port->SendShortMessage(0x90, 60, 100);
    port->AllNotesOff();
    port->ResetControllers();
    port->SelectInstrument(5, 0);
    EXPECT_TRUE(Dev0->Log().empty());
}

TEST_F(MidiOutputTest, VolumeLimitHoldsChannelVolumeDown) {
    auto port = OpenPort();
    TMidiOutputPort::SetVolumeLimit(2, 80);  // the third channel
    port->SendShortMessage(0xB2, 7, 100);
    EXPECT_EQ(port->Physical()->Controller(2, 7), 80);
    port->SendShortMessage(0xB2, 7, 60);
    port->SendShortMessage(0xB3, 7, 100);   // another channel
    port->SendShortMessage(0xB2, 11, 100);  // another controller
    TMidiOutputPort::SetVolumeLimit(4, -3);
    port->SendShortMessage(0xB4, 7, 100);
    EXPECT_EQ(Dev0->ShortMessages(),
              (Messages{Msg(0xB2, 7, 80), Msg(0xB2, 7, 60), Msg(0xB3, 7, 100), Msg(0xB2, 11, 100),
                        Msg(0xB4, 7, 0)}));
    EXPECT_EQ(port->Physical()->Controller(2, 7), 60);

    TMidiOutputPort::SetVolumeLimit(16, 5);  // no such channel: ignored
    TMidiOutputPort::SetVolumeLimit(-1, 5);
    EXPECT_EQ(TMidiOutputPort::VolumeLimit(2), 80);
    // Opening a device puts every limit back to 127.
    TMidiOutputPort other;
    other.SetPortId(1);
    other.SetActive(true);
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ(TMidiOutputPort::VolumeLimit(channel), 127);
}

TEST_F(MidiOutputTest, AllNotesOffEndsWhatThePortStartedAndReleasesSustain) {
    auto port = OpenPort();
    auto other = OpenPort();
    port->SendShortMessage(0x90, 60, 100);
    port->SendShortMessage(0x90, 60, 100);  // started twice...
    port->SendShortMessage(0x80, 60, 0);    // ...ended once: still one
    port->SendShortMessage(0x93, 64, 90);
    port->SendShortMessage(0x93, 64, 0);  // velocity 0 ends it
    port->SendShortMessage(0x81, 50, 0);  // never started: the counter stays at 0
    port->SendShortMessage(0xB5, 64, 127);
    other->SendShortMessage(0x92, 70, 100);  // another port's note is not ours to end
    EXPECT_EQ(port->NoteCount(0, 60), 1);
    EXPECT_EQ(port->NoteCount(1, 50), 0);

    port->SetKeyIncrement(2);
    Dev0->Clear();
    port->AllNotesOff();
    // The note-off ends the pitch that sounds (started before the key change); the sustain pedal
    // of the shared device is released on the channel that holds it.
    EXPECT_EQ(Dev0->ShortMessages(), (Messages{Msg(0x80, 60, 0), Msg(0xB5, 64, 0)}));
    EXPECT_EQ(port->NoteCount(0, 60), 0);
    EXPECT_EQ(other->NoteCount(2, 70), 1);
    Dev0->Clear();
    port->AllNotesOff();
    EXPECT_EQ(Dev0->ShortMessages(), Messages{});
}

TEST_F(MidiOutputTest, ResetControllersSendsOnlyWhatDiffersFromTheDefaults) {
    auto port = OpenPort();
    port->SendShortMessage(0xB1, 10, 20);  // pan on the second channel
    port->SendShortMessage(0xB1, 7, 127);  // volume at its default
    port->SendShortMessage(0xB4, 91, 0);   // reverb below its default 40
    port->SendShortMessage(0xB4, 1, 30);   // modulation
    TMidiOutputPort::SetVolumeLimit(6, 50);
    port->SendShortMessage(0xB6, 7, 90);  // limited to 50
    Dev0->Clear();
    port->ResetControllers();
    // Straight to the device: volume 127 although the limit is 50.
    EXPECT_EQ(Dev0->ShortMessages(),
              (Messages{Msg(0xB1, 10, 64), Msg(0xB4, 1, 0), Msg(0xB4, 91, 40), Msg(0xB6, 7, 127)}));
    Dev0->Clear();
    port->ResetControllers();
    EXPECT_EQ(Dev0->ShortMessages(), Messages{});
}

TEST_F(MidiOutputTest, SelectInstrumentSkipsTheProgramTheChannelHas) {
    auto port = OpenPort();
    port->SelectInstrument(0, 0);  // a fresh device has program 0 everywhere
    port->SelectInstrument(24, 2);
    port->SelectInstrument(24, 2);
    port->SendShortMessage(0xC3, 5, 0);  // a song's own program change is remembered too
    port->SelectInstrument(5, 3);
    port->SelectInstrument(1, 16);  // no such channel
    EXPECT_EQ(Dev0->ShortMessages(), (Messages{Msg(0xC2, 24), Msg(0xC3, 5)}));
    EXPECT_EQ(port->Physical()->Program(2), 24);
}

TEST_F(MidiOutputTest, DeactivationSilencesResetsAndDetaches) {
    auto port = OpenPort();
    port->SendShortMessage(0x90, 60, 100);
    port->SendShortMessage(0xB0, 10, 0);
    port->SendShortMessage(0xB0, 64, 127);
    Dev0->Clear();
    port->SetActive(false);
    EXPECT_EQ(Dev0->ShortMessages(),
              (Messages{Msg(0x80, 60, 0), Msg(0xB0, 64, 0), Msg(0xB0, 10, 64)}));
    EXPECT_EQ(Dev0->Count(Kind::Close), 1);
}

TEST_F(MidiOutputTest, ChangingPortIdMovesAnActivePortToTheOtherDevice) {
    auto port = OpenPort();
    port->SendShortMessage(0x90, 60, 100);
    port->SetPortId(1);
    EXPECT_TRUE(port->Active());
    EXPECT_EQ(Dev0->OpenConnections(), 0);
    EXPECT_EQ(Dev0->ShortMessages(), (Messages{Msg(0x90, 60, 100), Msg(0x80, 60, 0)}));
    EXPECT_EQ(Dev1->OpenConnections(), 1);
    port->SendShortMessage(0x90, 61, 100);
    EXPECT_EQ(Dev1->ShortMessages(), Messages{Msg(0x90, 61, 100)});

    TMidiOutputPort idle;
    idle.SetPortId(1);  // an inactive port only remembers the number
    EXPECT_FALSE(idle.Active());
    EXPECT_EQ(Dev1->Count(Kind::Open), 1);
}

TEST_F(MidiOutputTest, MapperOpensTheDefaultDevice) {
    TMidiOutputPort port;
    port.SetPortId(MIDI_MAPPER);
    port.SetActive(true);
    port.SendShortMessage(0x90, 60, 100);
    EXPECT_EQ(Dev0->ShortMessages(), Messages{Msg(0x90, 60, 100)});
}

namespace {
class NotifiedPort : public TMidiOutputPort {
  public:
    std::vector<unsigned> Heard;

  protected:
    void DeviceNotification(unsigned message) override { Heard.push_back(message); }
};
}  // namespace

TEST_F(MidiOutputTest, DeviceNotificationsReachThePortThatOpened) {
    NotifiedPort opener, second;
    opener.SetActive(true);
    second.SetActive(true);
    EXPECT_EQ(opener.Heard, std::vector<unsigned>{MOM_OPEN});
    EXPECT_TRUE(second.Heard.empty());
    opener.SetActive(false);
    second.SetActive(false);
    EXPECT_EQ(opener.Heard, std::vector<unsigned>{MOM_OPEN});  // it had detached by the close
}

// The player's timer thread sends while the GUI changes the key and the volume limits: no
// note is lost from the accounts and every message reaches the device.
TEST_F(MidiOutputTest, SendingFromTwoThreadsKeepsTheAccountsExact) {
    auto port = OpenPort();
    constexpr int pairs = 20000;
    std::atomic<bool> done{false};
    auto play = [&] {
        for (int i = 0; i < pairs; ++i) {
            port->SendShortMessage(0x90, 60, 100);
            port->SendShortMessage(0xB0, 7, 100);
            port->SendShortMessage(0x80, 60, 0);
        }
    };
    std::thread gui([&] {
        for (int i = 0; !done; ++i) {
            port->SetKeyIncrement(i % 5);
            TMidiOutputPort::SetVolumeLimit(0, 60 + i % 60);
            (void)port->NoteCount(0, 60);
        }
    });
    std::thread timer(play);
    play();
    timer.join();
    done = true;
    gui.join();
    EXPECT_EQ(port->NoteCount(0, 60), 0);
    EXPECT_EQ(Dev0->Count(Kind::ShortMsg), 6 * pairs);
}

TEST_F(MidiOutputTest, ANoteEndsOnThePitchItStartedOnAfterAKeyChange) {
    auto port = OpenPort();
    port->SetKeyIncrement(2);
    port->SendShortMessage(Msg(0x90, 60, 100));
    port->SendShortMessage(Msg(0x91, 64, 100));
    port->SetKeyIncrement(-3);
    port->SendShortMessage(Msg(0x80, 60, 0));   // ends the 62 that sounds
    port->SendShortMessage(Msg(0x91, 64, 0));   // a note-on of velocity 0 ends its note too
    port->SendShortMessage(Msg(0x90, 60, 90));  // the next note takes the new key
    EXPECT_EQ(Dev0->ShortMessages(),
              (Messages{Msg(0x90, 62, 100), Msg(0x91, 66, 100), Msg(0x80, 62, 0), Msg(0x91, 66, 0),
                        Msg(0x90, 57, 90)}));
}
