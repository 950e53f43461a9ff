/*
 * A MIDI output device that plays nothing and logs each open, message, reset, cancel and close of
 * its connections under one mutex. Each entry carries its wall-clock stamp, its due time and the
 * time of the clock set through SetScheduling. Open hands out numbered connections, and their
 * calls go through Record. SetOpenResult makes Open fail. SetScheduling decides whether
 * connections opened afterwards schedule. SoundedUntil replays the log into what would have been
 * heard by a given time.
 */
#include "platform/MidiDeviceRecording.h"

#include <algorithm>
#include <map>

namespace {

class RecordingConnection : public MidiOutConnection {
  public:
    // Whether the connection schedules is fixed when it opens; a later SetScheduling does not
    // change it.
    RecordingConnection(std::shared_ptr<RecordingMidiDevice> device, int number, bool schedules)
        : FDevice(std::move(device)), FNumber(number), FSchedules(schedules) {}
    ~RecordingConnection() override {
        FDevice->Record(RecordingMidiDevice::Kind::Close, 0, FNumber);
    }

    void ShortMsg(std::uint32_t message) override {
        FDevice->Record(RecordingMidiDevice::Kind::ShortMsg, message, FNumber);
    }
    void Reset() override { FDevice->Record(RecordingMidiDevice::Kind::Reset, 0, FNumber); }
    bool Schedules() const override { return FSchedules; }
    void ShortMsgAt(std::uint32_t message, std::int64_t dueUs) override {
        // A connection that does not schedule logs -1 as the due time, so the message counts as
        // heard when it was sent.
        FDevice->Record(RecordingMidiDevice::Kind::ShortMsg, message, FNumber,
                        FSchedules ? dueUs : -1);
    }
    void CancelScheduled() override {
        // A due time of -1 marks a cancel of everything.
        if (FSchedules) FDevice->Record(RecordingMidiDevice::Kind::Cancel, 0, FNumber, -1);
    }
    void CancelScheduledFrom(std::int64_t fromUs) override {
        if (FSchedules) FDevice->Record(RecordingMidiDevice::Kind::Cancel, 0, FNumber, fromUs);
    }
    std::int64_t HeardDelayUs() const override { return FDevice->HeardDelayUs(); }

  private:
    std::shared_ptr<RecordingMidiDevice> FDevice;
    int FNumber;
    bool FSchedules;
};

}  // namespace

std::shared_ptr<RecordingMidiDevice> RecordingMidiDevice::Create(std::string productName,
                                                                 std::uint16_t technology) {
    // The device must be owned by a shared_ptr because Open calls shared_from_this.
    return std::shared_ptr<RecordingMidiDevice>(
        new RecordingMidiDevice(std::move(productName), technology));
}

RecordingMidiDevice::RecordingMidiDevice(std::string productName, std::uint16_t technology)
    : FCaps{std::move(productName), technology} {}

MidiOutCaps RecordingMidiDevice::Caps() const {
    return FCaps;
}

unsigned RecordingMidiDevice::Open(std::unique_ptr<MidiOutConnection>& connection) {
    int Number;
    bool Schedules;
    {
        std::lock_guard Lock(FMutex);
        // A failure set by SetOpenResult returns before any number is taken or anything is logged.
        if (FOpenResult != MIDIOUT_NOERROR) return FOpenResult;
        // Connection numbers start at 1 and are not reused.
        Number = ++FOpened;
        Schedules = FScheduling != nullptr;
    }
    // Called after the lock is released because Record takes the same lock.
    Record(Kind::Open, 0, Number);
    connection = std::make_unique<RecordingConnection>(shared_from_this(), Number, Schedules);
    return MIDIOUT_NOERROR;
}

void RecordingMidiDevice::SetOpenResult(unsigned result) {
    std::lock_guard Lock(FMutex);
    FOpenResult = result;
}

void RecordingMidiDevice::SetScheduling(const ::Clock* timeSource) {
    std::lock_guard Lock(FMutex);
    FScheduling = timeSource;
}

void RecordingMidiDevice::Record(Kind what, std::uint32_t message, int connection,
                                 std::int64_t dueUs) {
    // The stamp is taken under the lock, so that the log's order is also its time order when
    // several threads send at once.
    std::lock_guard Lock(FMutex);
    const auto Now = Clock::now();
    // FOpenNow is opens minus closes.
    if (what == Kind::Open) ++FOpenNow;
    if (what == Kind::Close) --FOpenNow;
    FLog.push_back({what, message, connection, Now, dueUs, FScheduling ? FScheduling->NowUs() : 0});
}

std::vector<RecordingMidiDevice::Sound> RecordingMidiDevice::SoundedUntil(std::int64_t us) const {
    std::lock_guard Lock(FMutex);
    std::vector<Sound> Sounds;
    // Walking back: per connection, the earliest due time any later cancel forgets from. A
    // cancel of everything (and a reset, and closing) forgets what is due after its moment.
    std::map<int, std::int64_t> ForgetFrom;
    // Walks the log backwards, so that by the time a message is reached, every later cancel of its
    // connection is already in ForgetFrom.
    for (auto E = FLog.rbegin(); E != FLog.rend(); ++E) {
        const bool Forgets =
            E->What == Kind::Cancel || E->What == Kind::Reset || E->What == Kind::Close;
        // A full cancel also sounds all-notes-off (controller 123) on every channel. They are
        // pushed from 15 down to 0 so that the reversal below yields 0 to 15.
        if (E->What == Kind::Cancel && E->DueUs < 0 && E->AtUs <= us)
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
        // A message sounds at its due time, but not before it was sent. A message due at 500 and
        // sent at 800 sounds at 800, and an unscheduled one (-1) sounds when sent.
        const std::int64_t At = std::max(E->DueUs, E->AtUs);
        const auto Forget = ForgetFrom.find(E->Connection);
        // Messages without a due time are never forgotten.
        if (At > us || (E->DueUs >= 0 && Forget != ForgetFrom.end() && Forget->second <= E->DueUs))
            continue;
        Sounds.push_back({E->Message, At});
    }
    // Reversing restores log order, and the stable sort keeps that order among sounds at the same
    // time.
    std::reverse(Sounds.begin(), Sounds.end());
    std::stable_sort(Sounds.begin(), Sounds.end(),
                     [](const Sound& A, const Sound& B) { return A.AtUs < B.AtUs; });
    return Sounds;
}

std::vector<RecordingMidiDevice::Entry> RecordingMidiDevice::Log() const {
    std::lock_guard Lock(FMutex);
    return FLog;
}

std::vector<std::uint32_t> RecordingMidiDevice::ShortMessages() const {
    std::lock_guard Lock(FMutex);
    std::vector<std::uint32_t> Messages;
    for (const Entry& E : FLog)
        if (E.What == Kind::ShortMsg) Messages.push_back(E.Message);
    return Messages;
}

int RecordingMidiDevice::OpenConnections() const {
    std::lock_guard Lock(FMutex);
    return FOpenNow;
}

int RecordingMidiDevice::Count(Kind what) const {
    std::lock_guard Lock(FMutex);
    return static_cast<int>(
        std::count_if(FLog.begin(), FLog.end(), [what](const Entry& E) { return E.What == what; }));
}

// Only the log is emptied; the open count and connection numbering carry on.
void RecordingMidiDevice::Clear() {
    std::lock_guard Lock(FMutex);
    FLog.clear();
}
