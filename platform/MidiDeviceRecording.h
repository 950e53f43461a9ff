#pragma once
// A MIDI output device for tests: it keeps everything it is told, with the time it was told,
// and can be made to refuse to open. Safe to use from several threads (the player sends from
// its timer thread).

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MidiDevice.h"

class RecordingMidiDevice : public MidiOutDevice,
                            public std::enable_shared_from_this<RecordingMidiDevice> {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Kind { Open, ShortMsg, Reset, Close };
    struct Entry {
        Kind What;
        std::uint32_t Message;  // the short message; 0 for the other kinds
        int Connection;         // 1, 2, ... in the order the connections were opened
        Clock::time_point Time;
    };

    static std::shared_ptr<RecordingMidiDevice> Create(std::string ProductName = "Recorder",
                                                       std::uint16_t Technology = MOD_SYNTH);

    MidiOutCaps Caps() const override;
    unsigned Open(std::unique_ptr<MidiOutConnection>& Connection) override;

    // The code the following opens answer with (MIDIOUT_NOERROR by default).
    void SetOpenResult(unsigned Result);

    std::vector<Entry> Log() const;
    std::vector<std::uint32_t> ShortMessages() const;  // the short messages, in order
    int OpenConnections() const;                       // opened and not yet closed
    int Count(Kind What) const;
    void Clear();  // forgets the log (not the open connections)

    // Records one entry; used by the device's connections.
    void Record(Kind What, std::uint32_t Message, int Connection);

  protected:
    RecordingMidiDevice(std::string ProductName, std::uint16_t Technology);

  private:
    const MidiOutCaps Caps_;
    mutable std::mutex Mutex_;
    std::vector<Entry> Log_;
    unsigned OpenResult_ = MIDIOUT_NOERROR;
    int Opened_ = 0;
    int OpenNow_ = 0;
};
