/*
 * Keeps the process-wide list of open output devices and attaches logical ports to them: the first
 * port naming a device opens it, later ones join it as clients, and the last to detach closes it.
 * A port's channel messages go through SendShortMessage, which counts note-ons and note-offs by
 * channel and untransposed note, holds volume to the shared per-channel limits, records
 * controllers and programs in the device's shared memory, transposes, and then hands the message
 * to the device. Device notifications come back through the list's lock to the client that opened
 * the device, found by a packed pair of slots. Deactivation silences notes and resets controllers
 * before detaching, because both need the attached device.
 */
#include "midi/cmpMidiOutput.h"

#include <algorithm>
#include <mutex>

namespace {

// One limit per channel, shared by every port and starting at 127.
struct TVolumeLimits {
    TVolumeLimits() { Reset(); }
    void Reset() {
        // Runs again on each device open in Attach, so every channel returns to the full 0..127
        // range.
        for (auto& Limit : Values) Limit.store(127, std::memory_order_relaxed);
    }
    std::array<std::atomic<int32_t>, midi::ChannelCount> Values;
} VolumeLimits;

bool IsChannel(int channel) {
    return channel >= 0 && channel < midi::ChannelCount;
}

// compare_exchange_weak reloads Now on failure, so a concurrent change is retried; a count already
// at 0 stays 0, so a stray note-off cannot make it negative.
void DecrementIfPositive(std::atomic<int32_t>& count) {
    int32_t Now = count.load(std::memory_order_relaxed);
    while (Now > 0 && !count.compare_exchange_weak(Now, Now - 1, std::memory_order_relaxed)) {
    }
}

}  // namespace

// The devices the ports hold open. A closed device leaves a null entry so that the slots of
// the others, which their callbacks carry, stay valid.
struct PhysicalPortList {
    std::recursive_mutex Mutex;  // the device's callback runs inside open and close
    std::vector<std::unique_ptr<TPhysicalOutputPort>> Ports;

    // At exit every device still open is closed; its ports are left inactive.
    ~PhysicalPortList() {
        std::lock_guard Lock(Mutex);
        for (auto& Port : Ports) {
            if (!Port) continue;
            for (TMidiOutputPort* Client : Port->FClients) {
                if (!Client) continue;
                // Cleared before the device goes, so Physical() on a surviving client gives null
                // rather than the freed port.
                Client->FPhysical.store(nullptr);
                Client->FActive.store(false);
            }
            Port.reset();
        }
    }

    TPhysicalOutputPort* Find(int32_t deviceId) const {
        for (const auto& Port : Ports)
            if (Port && Port->DeviceId() == deviceId) return Port.get();
        return nullptr;
    }

    // Reuses the first empty entry so the slot equals the index: with entries {A, null, C} the new
    // port gets slot 1; with no empty entry it gets slot Ports.size() and is appended.
    TPhysicalOutputPort* Add(int32_t deviceId) {
        auto Free = std::find(Ports.begin(), Ports.end(), nullptr);
        const auto Slot = static_cast<int32_t>(Free - Ports.begin());
        auto Port = std::make_unique<TPhysicalOutputPort>(deviceId, Slot);
        if (Free == Ports.end()) {
            Ports.push_back(std::move(Port));
            return Ports.back().get();
        }
        *Free = std::move(Port);
        return Free->get();
    }

    // reset() empties the entry before the port goes, so its close notification finds nobody.
    void Close(std::unique_ptr<TPhysicalOutputPort>& entry) {
        entry.reset();
        // Once every entry is empty the vector is cleared, so the next device opened starts again
        // at slot 0.
        if (std::all_of(Ports.begin(), Ports.end(), [](const auto& P) { return !P; }))
            Ports.clear();
    }

    // Callers hold Mutex; the port's slot is its index in Ports.
    void Remove(TPhysicalOutputPort* port) { Close(Ports[static_cast<size_t>(port->Slot())]); }

    // The device callback's instance value: the port's slot in the low 16 bits, the opening
    // client's slot in the high 16 bits.
    void Notify(uint32_t instance, unsigned message) {
        std::lock_guard Lock(Mutex);
        // For example, instance 0x00020003 addresses port slot 3 and client slot 2.
        const size_t Slot = instance & 0xFFFF;
        const size_t Client = instance >> 16;
        // A notification for a slot already closed or reused by nobody is dropped.
        if (Slot >= Ports.size() || !Ports[Slot]) return;
        const auto& Clients = Ports[Slot]->FClients;
        if (Client < Clients.size() && Clients[Client])
            Clients[Client]->DeviceNotification(message);
    }
};

namespace {
PhysicalPortList& PhysicalPorts() {
    static PhysicalPortList List;
    return List;
}
}  // namespace

// ---- TPhysicalOutputPort

TPhysicalOutputPort::TPhysicalOutputPort(int32_t deviceId, int32_t slot)
    : FDeviceId(deviceId), FSlot(slot) {}

TPhysicalOutputPort::~TPhysicalOutputPort() {
    if (FHandle) FHandle->Reset();
    FHandle.reset();
}

// A negative dueUs sends at once; otherwise the connection takes the due time. With no open handle
// the message is dropped.
void TPhysicalOutputPort::SendToDevice(uint32_t message, int64_t dueUs) {
    if (!FHandle) return;
    if (dueUs >= 0) {
        FHandle->ShortMsgAt(message, dueUs);
    } else {
        FHandle->ShortMsg(message);
    }
}

void TPhysicalOutputPort::ResetControllers() {
    for (int Channel = 0; Channel < midi::ChannelCount; ++Channel) {
        for (int Number = 0; Number < midi::ControllerCount; ++Number) {
            const int32_t Default = midi::DefaultControllerValue(Number);
            // Only values that differ from the default are sent, so a device already at its
            // defaults gets no traffic; this path skips the volume limit and the note counts.
            if (FMemory.Controller(Channel, Number) == Default) continue;
            SendToDevice(PackShortMessage(0xB0 | Channel, Number, static_cast<uint8_t>(Default)));
            FMemory.SetController(Channel, Number, Default);
        }
    }
}

void TPhysicalOutputPort::SelectInstrument(int program, int channel) {
    if (!IsChannel(channel)) return;
    // Only 7 bits are kept: program 130 selects 2.
    const auto Wanted = static_cast<uint8_t>(program & 0x7F);
    if (FMemory.Program(channel) == Wanted) return;
    SendToDevice(PackShortMessage(0xC0 | channel, Wanted));
    FMemory.SetProgram(channel, Wanted);
}

int TPhysicalOutputPort::OpenCount() {
    auto& List = PhysicalPorts();
    std::lock_guard Lock(List.Mutex);
    return static_cast<int>(std::count_if(List.Ports.begin(), List.Ports.end(),
                                          [](const auto& Port) { return Port != nullptr; }));
}

// ---- TMidiOutputPort

TMidiOutputPort::~TMidiOutputPort() {
    SetActive(false);
}

void TMidiOutputPort::SetPortId(int32_t value) {
    // On an active port this detaches from the old device and attaches to the new one; if that
    // attach throws, the port stays inactive with the new id.
    if (value == FPortId) return;
    const bool WasActive = Active();
    SetActive(false);
    FPortId = value;
    SetActive(WasActive);
}

void TMidiOutputPort::SetActive(bool value) {
    if (value == Active()) return;
    if (value) {
        Attach();
    } else {
        // Notes off and the controller reset both go through Physical(), so they must run before
        // Detach clears it.
        AllNotesOff();
        ResetControllers();
        Detach();
    }
}

void TMidiOutputPort::Attach() {
    auto& List = PhysicalPorts();
    std::lock_guard Lock(List.Mutex);
    // The device is already open: this port takes the first empty client entry or appends, and
    // FClientSlot records the index so Detach can find it again; the device memory and volume
    // limits are left as they are.
    if (TPhysicalOutputPort* shared = List.Find(FPortId)) {
        auto& Clients = shared->FClients;
        auto Free = std::find(Clients.begin(), Clients.end(), nullptr);
        FClientSlot = static_cast<int32_t>(Free - Clients.begin());
        if (Free == Clients.end())
            Clients.push_back(this);
        else
            *Free = this;
        FPhysical.store(shared, std::memory_order_release);
        FActive.store(true, std::memory_order_release);
        return;
    }

    // A fresh port has no clients, so this one is client 0; the device's remembered values and
    // every channel's volume limit start over.
    TPhysicalOutputPort* Port = List.Add(FPortId);
    Port->FClients.push_back(this);
    FClientSlot = 0;
    Port->FMemory.Reset();
    VolumeLimits.Reset();
    const uint32_t Instance = static_cast<uint32_t>(Port->Slot() & 0xFFFF) |
                              (static_cast<uint32_t>(FClientSlot & 0xFFFF) << 16);
    // The callback can run inside MidiOutOpen while Mutex is held here; the recursive mutex lets
    // Notify lock it again on this thread. FPhysical is still null at that point.
    const unsigned Result = MidiOutOpen(Port->FHandle, FPortId, [Instance](unsigned Message) {
        PhysicalPorts().Notify(Instance, Message);
    });
    // On failure the entry is closed and FActive stays false; only the already-allocated result
    // gives the in-use message.
    if (Result != MIDIOUT_NOERROR) {
        Port->FClients.clear();
        List.Remove(Port);
        throw EMidiOutputPort(Result == MIDIOUT_ALLOCATED ? midi::MsgOutputInUse
                                                          : midi::MsgOutputUnusable);
    }
    FPhysical.store(Port, std::memory_order_release);
    FActive.store(true, std::memory_order_release);
}

void TMidiOutputPort::Detach() {
    auto& List = PhysicalPorts();
    std::lock_guard Lock(List.Mutex);
    TPhysicalOutputPort* Port = Physical();
    // Cleared before the device may close, so Physical() no longer returns it once it is gone.
    FActive.store(false, std::memory_order_release);
    FPhysical.store(nullptr, std::memory_order_release);
    if (!Port) return;
    auto& Clients = Port->FClients;
    // The entry is only cleared while it still holds this port.
    if (static_cast<size_t>(FClientSlot) < Clients.size() &&
        Clients[static_cast<size_t>(FClientSlot)] == this)
        Clients[static_cast<size_t>(FClientSlot)] = nullptr;
    // The last client to leave closes the device.
    if (std::all_of(Clients.begin(), Clients.end(), [](auto* C) { return C == nullptr; }))
        List.Remove(Port);
}

std::atomic<int32_t>& TMidiOutputPort::NoteCell(int channel, int note) {
    // Masking keeps any input inside the table: channel 17 and note 200 index 1 * 128 + 72.
    return FNoteCount[static_cast<size_t>((channel & 0x0F) * 128 + (note & 0x7F))];
}

int TMidiOutputPort::TransposeNote(uint8_t status, int channel, int note, int velocity) {
    const bool isNote = (status & 0xF0) == 0x80 || (status & 0xF0) == 0x90;
    // Channel 9 counts from zero, so it is the song's channel 10.
    if (!isNote || channel == 9) return note;  // drums keep their sounds
    // Callers pass a channel of 0..15 and a note of 0..127, as SendShortMessage's masking ensures.
    auto& key = FNoteKey[static_cast<size_t>(channel * 128 + note)];
    // A note-on takes the key in force; its note-off (or a note-on of velocity 0) ends the pitch
    // the note-on sounded, even when the key has changed in between.
    if ((status & 0xF0) == 0x90 && velocity > 0)
        key.store(KeyIncrement(), std::memory_order_relaxed);
    // Added in 64 bits so a large key cannot overflow; note 60 with key +5 gives 65, and note 125
    // with key +5 gives 130, held to 127.
    const int64_t moved = int64_t{note} + key.load(std::memory_order_relaxed);
    return static_cast<int>(std::clamp<int64_t>(moved, 0, 127));
}

int32_t TMidiOutputPort::NoteCount(int channel, int note) const {
    if (!IsChannel(channel) || note < 0 || note > 127) return 0;
    return FNoteCount[static_cast<size_t>(channel * 128 + note)].load(std::memory_order_relaxed);
}

MidiOutConnection* TMidiOutputPort::Handle() const {
    TPhysicalOutputPort* Port = Physical();
    return Port ? Port->Handle() : nullptr;
}

void TMidiOutputPort::SendShortMessage(uint32_t message) {
    SendShortMessage(message, -1);
}

void TMidiOutputPort::SendShortMessage(uint32_t message, int64_t dueUs) {
    TPhysicalOutputPort* Port = Physical();
    const uint8_t Status = MessageStatus(message);
    // Drops messages on an inactive port and any status outside 0x80..0xEF, that is data bytes and
    // system messages.
    if (!Port || Status < 0x80 || Status >= 0xF0) return;
    const int Channel = Status & 0x0F;
    // Data bytes have 7 bits; a malformed song's stray top bit must not reach the device or
    // index past the tables.
    int Data1 = MessageData1(message) & 0x7F;
    int Data2 = MessageData2(message) & 0x7F;

    // Counts and remembered values use the song's untransposed note and take effect before the
    // message is sent.
    switch (Status & 0xF0) {
        case 0x90:
            if (Data2 > 0) {
                NoteCell(Channel, Data1).fetch_add(1, std::memory_order_relaxed);
                break;
            }
            // A note-on with velocity 0 ends a note, as a note-off does.
            [[fallthrough]];
        case 0x80:
            DecrementIfPositive(NoteCell(Channel, Data1));
            break;
        case 0xB0:
            if (Data1 == midi::VolumeController) {
                const int32_t Limit = VolumeLimit(Channel);
                // With a limit of 100 a volume of 120 becomes 100, and a negative limit gives 0;
                // the device memory keeps the value after this limit.
                if (Data2 > Limit) Data2 = std::max(Limit, 0);
            }
            Port->FMemory.SetController(Channel, Data1, Data2);
            break;
        case 0xC0:
            Port->FMemory.SetProgram(Channel, static_cast<uint8_t>(Data1));
            break;
        default:
            break;
    }

    // Transposed only after counting, so counts stay keyed by the song's note while the device
    // hears the shifted pitch.
    Data1 = TransposeNote(Status, Channel, Data1, Data2);
    Port->SendToDevice(
        PackShortMessage(Status, static_cast<uint8_t>(Data1), static_cast<uint8_t>(Data2)), dueUs);
}

bool TMidiOutputPort::Schedules() const {
    const MidiOutConnection* Connection = Handle();
    return Connection && Connection->Schedules();
}

void TMidiOutputPort::CancelScheduled() {
    if (MidiOutConnection* Connection = Handle()) Connection->CancelScheduled();
}

void TMidiOutputPort::CancelScheduledFrom(int64_t fromUs) {
    if (MidiOutConnection* Connection = Handle()) Connection->CancelScheduledFrom(fromUs);
}

// Reverses the counting of a cancelled message: a cancelled note-on takes one off its count, and a
// cancelled note-off puts one back; the device memory is left alone.
void TMidiOutputPort::Unsend(uint32_t message) {
    const uint8_t Status = MessageStatus(message);
    const int Channel = Status & 0x0F;
    const int Note = MessageData1(message) & 0x7F;
    const bool NoteOn = (Status & 0xF0) == 0x90 && (MessageData2(message) & 0x7F) > 0;
    const bool NoteOff = (Status & 0xF0) == 0x80 || (Status & 0xF0) == 0x90;
    if (NoteOn) {
        DecrementIfPositive(NoteCell(Channel, Note));
    } else if (NoteOff) {
        NoteCell(Channel, Note).fetch_add(1, std::memory_order_relaxed);
    }
}

void TMidiOutputPort::AllNotesOff() {
    // Cancelled first, so a scheduled note-on cannot sound after its note-offs have gone.
    CancelScheduled();
    for (int Channel = 0; Channel < midi::ChannelCount; ++Channel) {
        for (int Note = 0; Note < 128; ++Note) {
            auto& Count = NoteCell(Channel, Note);
            // One note-off per counted note-on: a count of 2 sends two. Each goes through
            // TransposeNote, which ends the pitch its note-on sounded.
            for (int32_t N = Count.load(std::memory_order_relaxed); N > 0; --N)
                SendShortMessage(0x80 | Channel, static_cast<uint8_t>(Note), 0);
            Count.store(0, std::memory_order_relaxed);  // also on an inactive port
        }
    }
    TPhysicalOutputPort* Port = Physical();
    if (!Port) return;
    // Sustain is only released on channels whose remembered value is not the default.
    const int32_t Released = midi::DefaultControllerValue(midi::SustainController);
    for (int Channel = 0; Channel < midi::ChannelCount; ++Channel)
        if (Port->Controller(Channel, midi::SustainController) != Released)
            SendShortMessage(0xB0 | Channel, midi::SustainController,
                             static_cast<uint8_t>(Released));
}

void TMidiOutputPort::ResetControllers() {
    if (TPhysicalOutputPort* Port = Physical()) Port->ResetControllers();
}

void TMidiOutputPort::SelectInstrument(int program, int channel) {
    if (TPhysicalOutputPort* Port = Physical()) Port->SelectInstrument(program, channel);
}

void TMidiOutputPort::SetVolumeLimit(int channel, int32_t value) {
    // Stored without a range check; SendShortMessage treats a negative limit as 0.
    if (IsChannel(channel)) VolumeLimits.Values[static_cast<size_t>(channel)].store(value);
}

int32_t TMidiOutputPort::VolumeLimit(int channel) {
    return IsChannel(channel) ? VolumeLimits.Values[static_cast<size_t>(channel)].load() : 127;
}

void TMidiOutputPort::DeviceNotification(unsigned) {}
