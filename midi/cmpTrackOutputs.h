#pragma once
// Connects a song to the output device: while active, one TTrackOutput per track of the song,
// each with its own output port (all on DefaultOutputPort, so they share one open device) and
// a cursor into its track. The iterator advances the cursors and sends through the ports.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/cmpMidiData.h"
#include "midi/cmpMidiOutput.h"

class TTrackOutput {
  public:
    TTrackOutput(TMidiTrackStream* track, int32_t portId);
    TTrackOutput(const TTrackOutput&) = delete;
    TTrackOutput& operator=(const TTrackOutput&) = delete;

    TMidiTrackStream* Track() const { return FTrack; }
    TMidiOutputPort* Port() const { return FPort.get(); }

    // Index of the next event of Track to send. Moved by the player's timer thread, reset by
    // the GUI while the player is paused.
    std::atomic<int32_t> Cursor{0};

  private:
    TMidiTrackStream* FTrack;  // not owned
    std::unique_ptr<TMidiOutputPort> FPort;
};

class TTrackOutputs {
  public:
    TTrackOutputs() = default;
    ~TTrackOutputs();
    TTrackOutputs(const TTrackOutputs&) = delete;
    TTrackOutputs& operator=(const TTrackOutputs&) = delete;

    // true creates an output for every track of MidiData and activates its port; a device that
    // does not open raises EMidiOutputPort, and Active stays true with the outputs made so far
    // (the failed one with an inactive port) until Active is set false. false destroys the
    // outputs, which silences them and closes the device.
    bool Active() const { return FActive; }
    void SetActive(bool value);

    // The song (not owned). Changing it on active outputs rebuilds them for the new song.
    TMidiData* MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData* value);

    // Device number every track's port gets at activation.
    int32_t DefaultOutputPort() const { return FDefaultOutputPort; }
    void SetDefaultOutputPort(int32_t value) { FDefaultOutputPort = value; }

    int Count() const { return static_cast<int>(FOutputs.size()); }
    // The output, or null when Index is outside 0..Count-1.
    TTrackOutput* Output(int index) const;

    void AllNotesOff();
    void ResetControllers();
    // Every output has a port on a device that schedules (and there is at least one).
    bool Schedules() const;
    // Forgets what the outputs' devices hold scheduled and have not sounded (see
    // MidiOutConnection), all of it or what is due from FromUs on.
    void CancelScheduled();
    void CancelScheduledFrom(int64_t fromUs);
    // How long after its due time a message sent now is heard: the longest of the outputs'
    // devices (see MidiOutConnection::HeardDelayUs).
    int64_t HeardDelayUs() const;
    // Changes with any output's KeyIncrement.
    uint64_t KeyStamp() const;
    void ResetCursors();
    // Every port selects the first program its track names, on the track's channel.
    void ResetInstruments();

  private:
    bool FActive = false;
    TMidiData* FMidiData = nullptr;
    int32_t FDefaultOutputPort = 0;
    std::vector<std::unique_ptr<TTrackOutput>> FOutputs;
};
