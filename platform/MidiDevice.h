#pragma once
// MIDI output devices: the small layer every part of the program sends MIDI through.
//
// It keeps the shape of the classic multimedia MIDI-out API: a number of devices, their
// capabilities (product name, technology), open (0 on success, 4 when the device is held by
// another program, another code for any other failure), short messages, reset and close.
// Device 0 is the embedded FluidSynth synthesizer, devices 1..n are the ALSA sequencer's
// writable ports; -1 (the mapper) opens the default device, the synthesizer.
//
// The set of devices is process-wide and replaceable, so tests can install recording devices
// (platform/MidiDeviceRecording.h) with ScopedMidiDevices.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Result codes of MidiOutOpen / MidiOutGetDevCaps.
enum MidiOutResult : unsigned {
    MIDIOUT_NOERROR = 0,
    MIDIOUT_ERROR = 1,        // unspecified failure
    MIDIOUT_BADDEVICEID = 2,  // no device with that number
    MIDIOUT_ALLOCATED = 4,    // held by another program
    MIDIOUT_NODRIVER = 6,     // the device cannot run here (no SoundFont, no audio output, ...)
};

// Device technologies, numbered as the classic API numbers them.
enum MidiOutTechnology : std::uint16_t {
    MOD_MIDIPORT = 1,
    MOD_SYNTH = 2,
    MOD_SQSYNTH = 3,
    MOD_FMSYNTH = 4,
    MOD_MAPPER = 5,
};

// Notifications given to the callback of an open device.
enum MidiOutNotification : unsigned {
    MOM_OPEN = 0x3C7,
    MOM_CLOSE = 0x3C8,
};

constexpr int MIDI_MAPPER = -1;
constexpr std::size_t MaxProductNameLength = 31;  // the classic 32-byte name field, less the NUL

struct MidiOutCaps {
    std::string ProductName;  // UTF-8, at most MaxProductNameLength bytes
    std::uint16_t Technology = MOD_MIDIPORT;
};

// A short message packs the status byte in the low byte, then the two data bytes.
constexpr std::uint32_t PackShortMessage(std::uint8_t status, std::uint8_t data1,
                                         std::uint8_t data2 = 0) {
    return status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
}
constexpr std::uint8_t MessageStatus(std::uint32_t message) {
    return message & 0xFF;
}
constexpr std::uint8_t MessageData1(std::uint32_t message) {
    return (message >> 8) & 0xFF;
}
constexpr std::uint8_t MessageData2(std::uint32_t message) {
    return (message >> 16) & 0xFF;
}

using MidiOutCallback = std::function<void(unsigned Notification)>;

// One open device: what a handle designates. Destroying it closes the device.
// Every call may come from any thread.
//
// A device that can hold a message until a moment of its own clock schedules: it takes
// messages ahead of time with their due time, in microseconds of CLOCK_MONOTONIC
// (MonotonicMicroseconds in platform/Clock.h), and sounds each on its time. The others sound
// a message at once, whatever its due time.
class MidiOutConnection {
  public:
    virtual ~MidiOutConnection() = default;
    virtual void ShortMsg(std::uint32_t Message) = 0;
    // Silences the notes this connection started and releases its held sustain pedals; what
    // was scheduled and has not sounded is forgotten first.
    virtual void Reset() = 0;

    virtual bool Schedules() const { return false; }
    // The message on its due time (at once when that has passed).
    virtual void ShortMsgAt(std::uint32_t message, std::int64_t /*DueUs*/) { ShortMsg(message); }
    // Forgets every scheduled message that has not sounded and ends every note this connection
    // has sounding (a note whose note-off was forgotten would hang): nothing sounds afterwards.
    virtual void CancelScheduled() {}
    // Forgets the scheduled messages due at FromUs or later; the earlier ones still sound.
    virtual void CancelScheduledFrom(std::int64_t /*FromUs*/) {}
    // How long after its due time a message sent now is heard (the sound the device has taken
    // and not yet played out), in microseconds.
    virtual std::int64_t HeardDelayUs() const { return 0; }
};

class MidiOutDevice {
  public:
    virtual ~MidiOutDevice() = default;
    virtual MidiOutCaps Caps() const = 0;
    // MIDIOUT_NOERROR and a connection, or a failure code and no connection.
    virtual unsigned Open(std::unique_ptr<MidiOutConnection>& Connection) = 0;
};

// The numbered devices of the process.
class MidiDeviceSet {
  public:
    virtual ~MidiDeviceSet() = default;
    virtual int Count() const = 0;
    // Null when Id is not a device number.
    virtual std::shared_ptr<MidiOutDevice> Device(int Id) const = 0;
};

// A fixed list of devices, numbered in order.
class MidiDeviceList : public MidiDeviceSet {
  public:
    explicit MidiDeviceList(std::vector<std::shared_ptr<MidiOutDevice>> devices);
    int Count() const override;
    std::shared_ptr<MidiOutDevice> Device(int id) const override;

  private:
    std::vector<std::shared_ptr<MidiOutDevice>> FDevices;
};

// The machine's devices: the synthesizer, then the ALSA sequencer's output ports.
std::shared_ptr<MidiDeviceSet> CreateSystemMidiDevices();

// The process-wide set: the machine's devices unless something else was installed.
std::shared_ptr<MidiDeviceSet> CurrentMidiDevices();
// Installs Devices as the process-wide set; null goes back to the machine's devices.
void SetMidiDevices(std::shared_ptr<MidiDeviceSet> devices);

// Installs a set for the lifetime of the object and then puts the previous one back.
class ScopedMidiDevices {
  public:
    explicit ScopedMidiDevices(std::shared_ptr<MidiDeviceSet> devices);
    explicit ScopedMidiDevices(std::vector<std::shared_ptr<MidiOutDevice>> devices);
    ~ScopedMidiDevices();
    ScopedMidiDevices(const ScopedMidiDevices&) = delete;
    ScopedMidiDevices& operator=(const ScopedMidiDevices&) = delete;

  private:
    std::shared_ptr<MidiDeviceSet> FPrevious;
};

// The classic calls, on the process-wide set.
int MidiOutGetNumDevs();
// -1 describes the mapper; an unknown number gives MIDIOUT_BADDEVICEID.
unsigned MidiOutGetDevCaps(int deviceId, MidiOutCaps& caps);
// -1 opens device 0. The callback, when given, hears MOM_OPEN after a successful open and
// MOM_CLOSE when the connection is destroyed.
unsigned MidiOutOpen(std::unique_ptr<MidiOutConnection>& Connection, int DeviceId,
                     MidiOutCallback Callback = {});
