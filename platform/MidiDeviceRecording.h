#pragma once
// A MIDI output device for tests: it keeps everything it is told, with the time it was told,
// and can be made to refuse to open. Safe to use from several threads (the player sends from
// its timer thread). Made to schedule, it keeps each message's due time too and works out what
// a scheduling device would have sounded, on a clock the test gives.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/MidiDevice.h"

class RecordingMidiDevice : public MidiOutDevice,
                            public std::enable_shared_from_this<RecordingMidiDevice> {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Kind { Open, ShortMsg, Reset, Close, Cancel };
    struct Entry {
        Kind What;
        std::uint32_t Message;  // the short message; 0 for the other kinds
        int Connection;         // 1, 2, ... in the order the connections were opened
        Clock::time_point Time;
        // A scheduled message's due time (-1: at once); for a cancel, the first due time it
        // forgets.
        std::int64_t DueUs = -1;
        std::int64_t AtUs = 0;  // the scheduling clock when it was told (0 without one)
    };
    // A message as a scheduling device sounds it: at its due time or when told, whichever is
    // later, unless a later cancel forgets it (a reset or closing forgets what is not due yet).
    // A cancel of everything ends the notes: it sounds as "all notes off" (controller 123) on
    // every channel.
    struct Sound {
        std::uint32_t Message;
        std::int64_t AtUs;
    };

    static std::shared_ptr<RecordingMidiDevice> Create(std::string productName = "Recorder",
                                                       std::uint16_t technology = MOD_SYNTH);

    MidiOutCaps Caps() const override;
    unsigned Open(std::unique_ptr<MidiOutConnection>& connection) override;

    // The code the following opens answer with (MIDIOUT_NOERROR by default).
    void SetOpenResult(unsigned result);
    // Connections opened from now on schedule, on TimeSource (not owned; it must outlive them).
    void SetScheduling(const ::Clock* timeSource);
    // What every connection answers for HeardDelayUs (0 by default).
    void SetHeardDelayUs(std::int64_t us) { FHeardDelayUs = us; }
    std::int64_t HeardDelayUs() const { return FHeardDelayUs; }

    // What a scheduling device has sounded up to the time given, in the order it sounded.
    std::vector<Sound> SoundedUntil(std::int64_t us) const;

    std::vector<Entry> Log() const;
    std::vector<std::uint32_t> ShortMessages() const;  // the short messages, in order
    int OpenConnections() const;                       // opened and not yet closed
    int Count(Kind what) const;
    void Clear();  // forgets the log (not the open connections)

    // Records one entry; used by the device's connections.
    void Record(Kind what, std::uint32_t message, int connection, std::int64_t dueUs = -1);

  protected:
    RecordingMidiDevice(std::string productName, std::uint16_t technology);

  private:
    const MidiOutCaps FCaps;
    mutable std::mutex FMutex;
    std::vector<Entry> FLog;
    unsigned FOpenResult = MIDIOUT_NOERROR;
    const ::Clock* FScheduling = nullptr;
    int FOpened = 0;
    int FOpenNow = 0;
    std::atomic<std::int64_t> FHeardDelayUs{0};
};
