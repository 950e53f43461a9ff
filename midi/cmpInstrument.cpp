/*
 * Keeps each channel's last program and every controller value in flat arrays of atomics. Every
 * accessor masks the channel with 0x0F and the controller number with 0x7F, so any int lands on
 * one of the 16 or 16*128 cells; channel 17 reads channel 1, channel -1 reads channel 15.
 */
#include "midi/cmpInstrument.h"

namespace midi {
int32_t DefaultControllerValue(int controller) {
    switch (controller) {
        case 7:   // volume
        case 11:  // expression
            return 127;
        case 10:  // pan
            return 64;
        case 91:  // reverb depth
            return 40;
        default:
            return 0;
    }
}
}  // namespace midi

namespace {
// Row-major index: channel 2, controller 7 gives 2*128+7 = 263. Callers pass masked values, so the
// index stays within 0..2047.
size_t Cell(int channel, int number) {
    return static_cast<size_t>(channel * midi::ControllerCount + number);
}
}  // namespace

void TInstrumentMemory::Reset() {
    for (int Channel = 0; Channel < midi::ChannelCount; ++Channel) {
        FProgram[static_cast<size_t>(Channel)].store(0, std::memory_order_relaxed);
        // Relaxed stores are enough: each cell is an independent value and no reader relies on an
        // order between cells.
        for (int Number = 0; Number < midi::ControllerCount; ++Number)
            FControllers[Cell(Channel, Number)].store(midi::DefaultControllerValue(Number),
                                                      std::memory_order_relaxed);
    }
}

uint8_t TInstrumentMemory::Program(int channel) const {
    return FProgram[static_cast<size_t>(channel & 0x0F)].load(std::memory_order_relaxed);
}

void TInstrumentMemory::SetProgram(int channel, uint8_t program) {
    FProgram[static_cast<size_t>(channel & 0x0F)].store(program, std::memory_order_relaxed);
}

int32_t TInstrumentMemory::Controller(int channel, int number) const {
    return FControllers[Cell(channel & 0x0F, number & 0x7F)].load(std::memory_order_relaxed);
}

void TInstrumentMemory::SetController(int channel, int number, int32_t value) {
    FControllers[Cell(channel & 0x0F, number & 0x7F)].store(value, std::memory_order_relaxed);
}
