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
    NotifyingConnection(std::unique_ptr<MidiOutConnection> Inner, MidiOutCallback Callback)
        : FInner(std::move(Inner)), FCallback(std::move(Callback)) {}
    ~NotifyingConnection() override {
        FInner.reset();
        FCallback(MOM_CLOSE);
    }
    void ShortMsg(std::uint32_t Message) override { FInner->ShortMsg(Message); }
    void Reset() override { FInner->Reset(); }
    bool Schedules() const override { return FInner->Schedules(); }
    void ShortMsgAt(std::uint32_t Message, std::int64_t DueUs) override {
        FInner->ShortMsgAt(Message, DueUs);
    }
    void CancelScheduled() override { FInner->CancelScheduled(); }
    void CancelScheduledFrom(std::int64_t FromUs) override { FInner->CancelScheduledFrom(FromUs); }

  private:
    std::unique_ptr<MidiOutConnection> FInner;
    MidiOutCallback FCallback;
};

// Cuts Text to at most Length bytes without splitting a UTF-8 character.
void TruncateUtf8(std::string& Text, std::size_t Length) {
    if (Text.size() <= Length) return;
    while (Length > 0 && (static_cast<unsigned char>(Text[Length]) & 0xC0) == 0x80) --Length;
    Text.resize(Length);
}

}  // namespace

MidiDeviceList::MidiDeviceList(std::vector<std::shared_ptr<MidiOutDevice>> Devices)
    : FDevices(std::move(Devices)) {}

int MidiDeviceList::Count() const {
    return static_cast<int>(FDevices.size());
}

std::shared_ptr<MidiOutDevice> MidiDeviceList::Device(int Id) const {
    if (Id < 0 || Id >= Count()) return nullptr;
    return FDevices[static_cast<std::size_t>(Id)];
}

std::shared_ptr<MidiDeviceSet> CreateSystemMidiDevices() {
    std::vector<std::shared_ptr<MidiOutDevice>> Devices{CreateFluidSynthDevice()};
    for (auto& Port : EnumerateAlsaOutputPorts()) Devices.push_back(std::move(Port));
    return std::make_shared<MidiDeviceList>(std::move(Devices));
}

std::shared_ptr<MidiDeviceSet> CurrentMidiDevices() {
    std::lock_guard Lock(RegistryMutex);
    // The machine's devices are looked up once, on first use, so numbers stay stable.
    static std::shared_ptr<MidiDeviceSet> System;
    if (Installed) return Installed;
    if (!System) System = CreateSystemMidiDevices();
    return System;
}

void SetMidiDevices(std::shared_ptr<MidiDeviceSet> Devices) {
    std::lock_guard Lock(RegistryMutex);
    Installed = std::move(Devices);
}

ScopedMidiDevices::ScopedMidiDevices(std::shared_ptr<MidiDeviceSet> Devices) {
    std::lock_guard Lock(RegistryMutex);
    FPrevious = std::exchange(Installed, std::move(Devices));
}

ScopedMidiDevices::ScopedMidiDevices(std::vector<std::shared_ptr<MidiOutDevice>> Devices)
    : ScopedMidiDevices(std::make_shared<MidiDeviceList>(std::move(Devices))) {}

ScopedMidiDevices::~ScopedMidiDevices() {
    SetMidiDevices(std::move(FPrevious));
}

int MidiOutGetNumDevs() {
    return CurrentMidiDevices()->Count();
}

unsigned MidiOutGetDevCaps(int DeviceId, MidiOutCaps& Caps) {
    if (DeviceId == MIDI_MAPPER) {
        Caps = {"MIDI Mapper", MOD_MAPPER};
        return MIDIOUT_NOERROR;
    }
    const auto Device = CurrentMidiDevices()->Device(DeviceId);
    if (!Device) return MIDIOUT_BADDEVICEID;
    Caps = Device->Caps();
    TruncateUtf8(Caps.ProductName, MaxProductNameLength);
    return MIDIOUT_NOERROR;
}

unsigned MidiOutOpen(std::unique_ptr<MidiOutConnection>& Connection, int DeviceId,
                     MidiOutCallback Callback) {
    Connection.reset();
    const auto Device = CurrentMidiDevices()->Device(DeviceId == MIDI_MAPPER ? 0 : DeviceId);
    if (!Device) return MIDIOUT_BADDEVICEID;
    std::unique_ptr<MidiOutConnection> Opened;
    const unsigned Result = Device->Open(Opened);
    if (Result != MIDIOUT_NOERROR) return Result;
    if (!Opened) return MIDIOUT_ERROR;
    if (Callback) {
        Opened = std::make_unique<NotifyingConnection>(std::move(Opened), Callback);
        Callback(MOM_OPEN);
    }
    Connection = std::move(Opened);
    return MIDIOUT_NOERROR;
}
