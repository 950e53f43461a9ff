#pragma once
// Logical MIDI output ports. Every track of a playing song sends through a TMidiOutputPort;
// ports naming the same device share one TPhysicalOutputPort, which holds the open device and
// remembers each channel's program and controller values. A logical port counts the notes it
// started (so it can end exactly those), transposes notes by KeyIncrement (never on channel
// 10, the drums) and holds channel volume to the process-wide volume limits.
//
// Threads: SendShortMessage runs on the player's timer thread during playback and on the GUI
// thread otherwise; the state both read is atomic. Activation and deactivation belong to the
// GUI thread while the player is stopped or paused.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "midi/cmpInstrument.h"
#include "platform/MidiDevice.h"

class EMidiOutputPort : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace midi {
// The device answered "already allocated".
inline constexpr const char* MsgOutputInUse =
    "Não é possível executar a música: a saída de som (MIDI) selecionada já está sendo "
    "utilizada por outro programa neste momento";
// Any other failure to open the device.
inline constexpr const char* MsgOutputUnusable =
    "Não foi possível utilizar a saída de som de seu computador: verifique se a saída MIDI está "
    "configurada corretamente";
}  // namespace midi

class TMidiOutputPort;

// One open output device, shared by every logical port on it.
class TPhysicalOutputPort {
  public:
    TPhysicalOutputPort(int32_t deviceId, int32_t slot);
    ~TPhysicalOutputPort();  // resets and closes the device
    TPhysicalOutputPort(const TPhysicalOutputPort&) = delete;
    TPhysicalOutputPort& operator=(const TPhysicalOutputPort&) = delete;

    MidiOutConnection* Handle() const { return FHandle.get(); }
    int32_t DeviceId() const { return FDeviceId; }
    int32_t Slot() const { return FSlot; }
    // The attached ports; a detached port leaves a null entry for the next one to take.
    const std::vector<TMidiOutputPort*>& Clients() const { return FClients; }
    uint8_t Program(int channel) const { return FMemory.Program(channel); }
    int32_t Controller(int channel, int number) const {
        return FMemory.Controller(channel, number);
    }

    // Sends every controller whose remembered value is not the default, with the default
    // value, straight to the device (no volume limit), and remembers the defaults.
    void ResetControllers();
    // Sends a program change unless the channel already has that program.
    void SelectInstrument(int program, int channel);

    // The number of devices the ports hold open right now.
    static int OpenCount();

  private:
    friend class TMidiOutputPort;
    friend struct PhysicalPortList;
    void SendToDevice(uint32_t message, int64_t dueUs = -1);

    std::unique_ptr<MidiOutConnection> FHandle;
    const int32_t FDeviceId;
    const int32_t FSlot;
    std::vector<TMidiOutputPort*> FClients;
    TInstrumentMemory FMemory;
};

class TMidiOutputPort {
  public:
    TMidiOutputPort() = default;
    virtual ~TMidiOutputPort();  // deactivates
    TMidiOutputPort(const TMidiOutputPort&) = delete;
    TMidiOutputPort& operator=(const TMidiOutputPort&) = delete;

    // The output device number (-1: the default device). Changing it on an active port moves
    // the port to the new device.
    int32_t PortId() const { return FPortId; }
    void SetPortId(int32_t value);

    // true attaches the port to its device, opening it when no other port has it open; raises
    // EMidiOutputPort (midi::MsgOutputInUse, midi::MsgOutputUnusable) and stays inactive when
    // the device does not open. false silences the port's notes, resets the device's
    // controllers and detaches; the last port to detach closes the device.
    bool Active() const { return FActive.load(std::memory_order_acquire); }
    void SetActive(bool value);

    // Semitones added to notes on every channel but 10; results are held to 0..127.
    int32_t KeyIncrement() const { return FKeyIncrement.load(std::memory_order_relaxed); }
    void SetKeyIncrement(int32_t value) { FKeyIncrement.store(value, std::memory_order_relaxed); }

    TPhysicalOutputPort* Physical() const { return FPhysical.load(std::memory_order_acquire); }
    int32_t ClientSlot() const { return FClientSlot; }
    // Notes started through this port and not yet ended, by untransposed note number.
    int32_t NoteCount(int channel, int note) const;
    // The open device while active, else null.
    MidiOutConnection* Handle() const;

    // Message: status in the low byte, then the two data bytes. Dropped when the port is
    // inactive or the status is not a channel message.
    void SendShortMessage(uint32_t message);
    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) {
        SendShortMessage(PackShortMessage(status, data1, data2));
    }
    // The same, due at DueUs (CLOCK_MONOTONIC microseconds, as MidiOutConnection takes it) on
    // a device that schedules, at once on the others.
    void SendShortMessage(uint32_t message, int64_t dueUs);
    // The device takes messages ahead of their time.
    bool Schedules() const;
    // Forgets what the device holds scheduled and has not sounded (the device is shared: every
    // port on it loses its scheduled messages).
    void CancelScheduled();
    void CancelScheduledFrom(int64_t fromUs);
    // Takes a scheduled message that was cancelled out of the note counts again.
    void Unsend(uint32_t message);
    // Forgets what is scheduled, ends every note this port started, then releases the sustain
    // pedal where it is held.
    void AllNotesOff();
    void ResetControllers();
    void SelectInstrument(int program, int channel);

    // The highest channel volume (controller 7) that reaches any device; 127 on every channel
    // each time a device opens. Channels outside 0..15 are ignored.
    static void SetVolumeLimit(int channel, int32_t value);
    static int32_t VolumeLimit(int channel);

  protected:
    // Notifications of the device this port opened (MOM_OPEN, MOM_CLOSE); nothing by default.
    virtual void DeviceNotification(unsigned message);

  private:
    friend struct PhysicalPortList;
    void Attach();
    void Detach();
    std::atomic<int32_t>& NoteCell(int channel, int note);
    // The sounding pitch of a note of the song: a note-on takes the key in force and records it,
    // so that its note-off ends that same pitch even after the key has changed.
    int TransposeNote(uint8_t status, int channel, int note, int velocity);

    int32_t FPortId = 0;
    std::atomic<bool> FActive{false};
    std::atomic<int32_t> FKeyIncrement{0};
    std::atomic<TPhysicalOutputPort*> FPhysical{nullptr};
    int32_t FClientSlot = 0;
    std::array<std::atomic<int32_t>, midi::ChannelCount * 128> FNoteCount{};
    std::array<std::atomic<int32_t>, midi::ChannelCount * 128> FNoteKey{};  // key at its note-on
};
