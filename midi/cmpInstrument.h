#pragma once
// What an output device remembers per channel: the last program and every controller value
// sent to it. The output ports keep it so they can put a device back in its default state
// (ResetControllers) and skip program changes the device already has (SelectInstrument).

#include <array>
#include <atomic>
#include <cstdint>

namespace midi {
inline constexpr int ChannelCount = 16;
inline constexpr int ControllerCount = 128;
inline constexpr int SustainController = 64;
inline constexpr int VolumeController = 7;

// The value a controller has on a freshly reset device: volume 127, pan 64 (centre),
// expression 127, reverb depth 40, every other controller 0.
int32_t DefaultControllerValue(int controller);
}  // namespace midi

// Programs and controllers of the 16 channels. Read and written from both the GUI and the
// player's timer thread, hence atomic cells.
class TInstrumentMemory {
  public:
    TInstrumentMemory() { Reset(); }

    // Program 0 and the default controller values on every channel.
    void Reset();

    uint8_t Program(int channel) const;
    void SetProgram(int channel, uint8_t program);
    int32_t Controller(int channel, int number) const;
    void SetController(int channel, int number, int32_t value);

  private:
    std::array<std::atomic<uint8_t>, midi::ChannelCount> FProgram{};
    std::array<std::atomic<int32_t>, midi::ChannelCount * midi::ControllerCount> FControllers{};
};
