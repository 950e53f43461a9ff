#include "platform/MidiDeviceRecording.h"

#include <algorithm>
#include <map>

namespace {

class RecordingConnection : public MidiOutConnection {
  public:
    RecordingConnection(std::shared_ptr<RecordingMidiDevice> Device, int Number, bool Schedules)
        : Device_(std::move(Device)), Number_(Number), Schedules_(Schedules) {}
    ~RecordingConnection() override {
        Device_->Record(RecordingMidiDevice::Kind::Close, 0, Number_);
    }

    void ShortMsg(std::uint32_t Message) override {
        Device_->Record(RecordingMidiDevice::Kind::ShortMsg, Message, Number_);
    }
    void Reset() override { Device_->Record(RecordingMidiDevice::Kind::Reset, 0, Number_); }
    bool Schedules() const override { return Schedules_; }
    void ShortMsgAt(std::uint32_t Message, std::int64_t DueUs) override {
        Device_->Record(RecordingMidiDevice::Kind::ShortMsg, Message, Number_,
                        Schedules_ ? DueUs : -1);
    }
    void CancelScheduled() override {
        if (Schedules_) Device_->Record(RecordingMidiDevice::Kind::Cancel, 0, Number_, -1);
    }
    void CancelScheduledFrom(std::int64_t FromUs) override {
        if (Schedules_) Device_->Record(RecordingMidiDevice::Kind::Cancel, 0, Number_, FromUs);
    }

  private:
    std::shared_ptr<RecordingMidiDevice> Device_;
    int Number_;
    bool Schedules_;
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
    bool Schedules;
    {
        std::lock_guard Lock(Mutex_);
        if (OpenResult_ != MIDIOUT_NOERROR) return OpenResult_;
        Number = ++Opened_;
        Schedules = Scheduling_ != nullptr;
    }
    Record(Kind::Open, 0, Number);
    Connection = std::make_unique<RecordingConnection>(shared_from_this(), Number, Schedules);
    return MIDIOUT_NOERROR;
}

void RecordingMidiDevice::SetOpenResult(unsigned Result) {
    std::lock_guard Lock(Mutex_);
    OpenResult_ = Result;
}

void RecordingMidiDevice::SetScheduling(const ::Clock* TimeSource) {
    std::lock_guard Lock(Mutex_);
    Scheduling_ = TimeSource;
}

void RecordingMidiDevice::Record(Kind What, std::uint32_t Message, int Connection,
                                 std::int64_t DueUs) {
    // The stamp is taken under the lock, so that the log's order is also its time order when
    // several threads send at once.
    std::lock_guard Lock(Mutex_);
    const auto Now = Clock::now();
    if (What == Kind::Open) ++OpenNow_;
    if (What == Kind::Close) --OpenNow_;
    Log_.push_back({What, Message, Connection, Now, DueUs, Scheduling_ ? Scheduling_->NowUs() : 0});
}

std::vector<RecordingMidiDevice::Sound> RecordingMidiDevice::SoundedUntil(std::int64_t Us) const {
    std::lock_guard Lock(Mutex_);
    std::vector<Sound> Sounds;
    // Walking back: per connection, the earliest due time any later cancel forgets from. A
    // cancel of everything (and a reset, and closing) forgets what is due after its moment.
    std::map<int, std::int64_t> ForgetFrom;
    for (auto E = Log_.rbegin(); E != Log_.rend(); ++E) {
        const bool Forgets =
            E->What == Kind::Cancel || E->What == Kind::Reset || E->What == Kind::Close;
        if (E->What == Kind::Cancel && E->DueUs < 0 && E->AtUs <= Us)
            for (int Channel = 15; Channel >= 0; --Channel)
                Sounds.push_back({PackShortMessage(0xB0 | Channel, 123, 0), E->AtUs});
        if (Forgets) {
            const std::int64_t From =
                E->What == Kind::Cancel && E->DueUs >= 0 ? E->DueUs : E->AtUs + 1;
            auto [Earliest, New] = ForgetFrom.try_emplace(E->Connection, From);
            if (!New) Earliest->second = std::min(Earliest->second, From);
            continue;
        }
        if (E->What != Kind::ShortMsg) continue;
        const std::int64_t At = std::max(E->DueUs, E->AtUs);
        const auto Forget = ForgetFrom.find(E->Connection);
        if (At > Us || (E->DueUs >= 0 && Forget != ForgetFrom.end() && Forget->second <= E->DueUs))
            continue;
        Sounds.push_back({E->Message, At});
    }
    std::reverse(Sounds.begin(), Sounds.end());
    std::stable_sort(Sounds.begin(), Sounds.end(),
                     [](const Sound& A, const Sound& B) { return A.AtUs < B.AtUs; });
    return Sounds;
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
