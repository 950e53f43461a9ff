/*
 * Keeps the process-wide device set behind one mutex and serves the classic calls from it.
 * CurrentMidiDevices returns an installed set when there is one; otherwise it builds the machine's
 * set once and keeps it. ScopedMidiDevices swaps a set in and restores the displaced one when it
 * is destroyed. MidiOutOpen maps the mapper to device 0 and opens the device. When a callback is
 * given, it wraps the connection so the callback hears MOM_OPEN after the open and MOM_CLOSE after
 * the device's own connection is gone.
 */
#include "platform/MidiDevice.h"

#include <mutex>
#include <utility>

#include "platform/MidiDeviceAlsa.h"
#include "platform/MidiDeviceFluidSynth.h"

namespace {

std::mutex RegistryMutex;
std::shared_ptr<MidiDeviceSet> Installed;  // null: the machine's devices

// Passes the notifications of one open device to its callback.
class NotifyingConnection : public MidiOutConnection {
  public:
    NotifyingConnection(std::unique_ptr<MidiOutConnection> inner, MidiOutCallback callback)
        : FInner(std::move(inner)), FCallback(std::move(callback)) {}
    // The inner connection is destroyed first, so MOM_CLOSE arrives only once the device is
    // actually closed.
    ~NotifyingConnection() override {
        FInner.reset();
        FCallback(MOM_CLOSE);
    }
    void ShortMsg(std::uint32_t message) override { FInner->ShortMsg(message); }
    void Reset() override { FInner->Reset(); }
    bool Schedules() const override { return FInner->Schedules(); }
    void ShortMsgAt(std::uint32_t message, std::int64_t dueUs) override {
        FInner->ShortMsgAt(message, dueUs);
    }
    void CancelScheduled() override { FInner->CancelScheduled(); }
    void CancelScheduledFrom(std::int64_t fromUs) override { FInner->CancelScheduledFrom(fromUs); }
    std::int64_t HeardDelayUs() const override { return FInner->HeardDelayUs(); }

  private:
    std::unique_ptr<MidiOutConnection> FInner;
    MidiOutCallback FCallback;
};

// Cuts Text to at most Length bytes without splitting a UTF-8 character.
void TruncateUtf8(std::string& text, std::size_t length) {
    if (text.size() <= length) return;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    text.resize(length);
}

}  // namespace

MidiDeviceList::MidiDeviceList(std::vector<std::shared_ptr<MidiOutDevice>> devices)
    : FDevices(std::move(devices)) {}

int MidiDeviceList::Count() const {
    return static_cast<int>(FDevices.size());
}

std::shared_ptr<MidiOutDevice> MidiDeviceList::Device(int id) const {
    // Negative or past-the-end numbers give null, which the callers here turn into
    // MIDIOUT_BADDEVICEID.
    if (id < 0 || id >= Count()) return nullptr;
    return FDevices[static_cast<std::size_t>(id)];
}

std::shared_ptr<MidiDeviceSet> CreateSystemMidiDevices() {
    // The synthesizer goes first so that it is device 0, which the mapper opens.
    std::vector<std::shared_ptr<MidiOutDevice>> Devices{CreateFluidSynthDevice()};
    for (auto& Port : EnumerateAlsaOutputPorts()) Devices.push_back(std::move(Port));
    return std::make_shared<MidiDeviceList>(std::move(Devices));
}

std::shared_ptr<MidiDeviceSet> CurrentMidiDevices() {
    std::lock_guard Lock(RegistryMutex);
    // The machine's devices are looked up once, on first use, so numbers stay stable.
    static std::shared_ptr<MidiDeviceSet> System;
    // An installed set wins, but System is kept, so installing null later restores the same
    // numbering.
    if (Installed) return Installed;
    if (!System) System = CreateSystemMidiDevices();
    return System;
}

void SetMidiDevices(std::shared_ptr<MidiDeviceSet> devices) {
    std::lock_guard Lock(RegistryMutex);
    Installed = std::move(devices);
}

ScopedMidiDevices::ScopedMidiDevices(std::shared_ptr<MidiDeviceSet> devices) {
    std::lock_guard Lock(RegistryMutex);
    // Reading the old set and installing the new one happen under one lock, so nested scopes
    // restore in reverse order.
    FPrevious = std::exchange(Installed, std::move(devices));
}

ScopedMidiDevices::ScopedMidiDevices(std::vector<std::shared_ptr<MidiOutDevice>> devices)
    : ScopedMidiDevices(std::make_shared<MidiDeviceList>(std::move(devices))) {}

ScopedMidiDevices::~ScopedMidiDevices() {
    // FPrevious may be null, which goes back to the machine's devices.
    SetMidiDevices(std::move(FPrevious));
}

int MidiOutGetNumDevs() {
    return CurrentMidiDevices()->Count();
}

unsigned MidiOutGetDevCaps(int deviceId, MidiOutCaps& caps) {
    if (deviceId == MIDI_MAPPER) {
        // The mapper is not a member of the set, so its capabilities are fixed here.
        caps = {"MIDI Mapper", MOD_MAPPER};
        return MIDIOUT_NOERROR;
    }
    const auto Device = CurrentMidiDevices()->Device(deviceId);
    if (!Device) return MIDIOUT_BADDEVICEID;
    caps = Device->Caps();
    TruncateUtf8(caps.ProductName, MaxProductNameLength);
    return MIDIOUT_NOERROR;
}

unsigned MidiOutOpen(std::unique_ptr<MidiOutConnection>& connection, int deviceId,
                     MidiOutCallback callback) {
    // Cleared first, so every failure path below leaves the caller with no connection.
    connection.reset();
    const auto Device = CurrentMidiDevices()->Device(deviceId == MIDI_MAPPER ? 0 : deviceId);
    if (!Device) return MIDIOUT_BADDEVICEID;
    std::unique_ptr<MidiOutConnection> Opened;
    const unsigned Result = Device->Open(Opened);
    if (Result != MIDIOUT_NOERROR) return Result;
    // A device that reports success but gives no connection counts as a failure.
    if (!Opened) return MIDIOUT_ERROR;
    if (callback) {
        Opened = std::make_unique<NotifyingConnection>(std::move(Opened), callback);
        callback(MOM_OPEN);
    }
    connection = std::move(Opened);
    return MIDIOUT_NOERROR;
}
