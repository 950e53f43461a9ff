#pragma once
// The notes and sustain pedals one connection to a shared device has left on, so that
// resetting that connection silences its own sound and nobody else's.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class MidiDeviceNotes {
  public:
    // Notes the message (a short message as packed by PackShortMessage).
    void Track(std::uint32_t message);
    // Calls Send with a note-off for every sounding note and a sustain release for every
    // held pedal, and forgets them.
    void Silence(const std::function<void(std::uint32_t)>& send);

  private:
    std::array<std::atomic<std::uint16_t>, 16 * 128> FSounding{};
    std::array<std::atomic<bool>, 16> FSustained{};
};
