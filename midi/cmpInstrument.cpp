#include "midi/cmpInstrument.h"

namespace midi {
int32_t DefaultControllerValue(int Controller) {
    switch (Controller) {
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
size_t Cell(int Channel, int Number) {
    return static_cast<size_t>(Channel * midi::ControllerCount + Number);
}
}  // namespace

void TInstrumentMemory::Reset() {
    for (int Channel = 0; Channel < midi::ChannelCount; ++Channel) {
        FProgram[static_cast<size_t>(Channel)].store(0, std::memory_order_relaxed);
        for (int Number = 0; Number < midi::ControllerCount; ++Number)
            FControllers[Cell(Channel, Number)].store(midi::DefaultControllerValue(Number),
                                                      std::memory_order_relaxed);
    }
}

uint8_t TInstrumentMemory::Program(int Channel) const {
    return FProgram[static_cast<size_t>(Channel & 0x0F)].load(std::memory_order_relaxed);
}

void TInstrumentMemory::SetProgram(int Channel, uint8_t Program) {
    FProgram[static_cast<size_t>(Channel & 0x0F)].store(Program, std::memory_order_relaxed);
}

int32_t TInstrumentMemory::Controller(int Channel, int Number) const {
    return FControllers[Cell(Channel & 0x0F, Number & 0x7F)].load(std::memory_order_relaxed);
}

void TInstrumentMemory::SetController(int Channel, int Number, int32_t Value) {
    FControllers[Cell(Channel & 0x0F, Number & 0x7F)].store(Value, std::memory_order_relaxed);
}
