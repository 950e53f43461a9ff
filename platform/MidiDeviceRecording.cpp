#include "platform/MidiDeviceRecording.h"

#include <algorithm>

namespace {

class RecordingConnection : public MidiOutConnection {
  public:
    RecordingConnection(std::shared_ptr<RecordingMidiDevice> Device, int Number)
        : Device_(std::move(Device)), Number_(Number) {}
    ~RecordingConnection() override {
        Device_->Record(RecordingMidiDevice::Kind::Close, 0, Number_);
    }

    void ShortMsg(std::uint32_t Message) override {
        Device_->Record(RecordingMidiDevice::Kind::ShortMsg, Message, Number_);
    }
    void Reset() override { Device_->Record(RecordingMidiDevice::Kind::Reset, 0, Number_); }

  private:
    std::shared_ptr<RecordingMidiDevice> Device_;
    int Number_;
};

}  // namespace

std::shared_ptr<RecordingMidiDevice> RecordingMidiDevice::Create(std::string ProductName,
                                                                 std::uint16_t Technology) {
    return std::shared_ptr<RecordingMidiDevice>(
        new RecordingMidiDevice(std::move(ProductName), Technology));
}

RecordingMidiDevice::RecordingMidiDevice(std::string ProductName, std::uint16_t Technology)
    : Caps_{std::move(ProductName), Technology} {}

MidiOutCaps RecordingMidiDevice::Caps() const {
    return Caps_;
}

unsigned RecordingMidiDevice::Open(std::unique_ptr<MidiOutConnection>& Connection) {
    int Number;
    {
        std::lock_guard Lock(Mutex_);
        if (OpenResult_ != MIDIOUT_NOERROR) return OpenResult_;
        Number = ++Opened_;
    }
    Record(Kind::Open, 0, Number);
    Connection = std::make_unique<RecordingConnection>(shared_from_this(), Number);
    return MIDIOUT_NOERROR;
}

void RecordingMidiDevice::SetOpenResult(unsigned Result) {
    std::lock_guard Lock(Mutex_);
    OpenResult_ = Result;
}

void RecordingMidiDevice::Record(Kind What, std::uint32_t Message, int Connection) {
    // The stamp is taken under the lock, so that the log's order is also its time order when
    // several threads send at once.
    std::lock_guard Lock(Mutex_);
    const auto Now = Clock::now();
    if (What == Kind::Open) ++OpenNow_;
    if (What == Kind::Close) --OpenNow_;
    Log_.push_back({What, Message, Connection, Now});
}

std::vector<RecordingMidiDevice::Entry> RecordingMidiDevice::Log() const {
    std::lock_guard Lock(Mutex_);
    return Log_;
}

std::vector<std::uint32_t> RecordingMidiDevice::ShortMessages() const {
    std::lock_guard Lock(Mutex_);
    std::vector<std::uint32_t> Messages;
    for (const Entry& E : Log_)
        if (E.What == Kind::ShortMsg) Messages.push_back(E.Message);
    return Messages;
}

int RecordingMidiDevice::OpenConnections() const {
    std::lock_guard Lock(Mutex_);
    return OpenNow_;
}

int RecordingMidiDevice::Count(Kind What) const {
    std::lock_guard Lock(Mutex_);
    return static_cast<int>(
        std::count_if(Log_.begin(), Log_.end(), [What](const Entry& E) { return E.What == What; }));
}

void RecordingMidiDevice::Clear() {
    std::lock_guard Lock(Mutex_);
    Log_.clear();
}
