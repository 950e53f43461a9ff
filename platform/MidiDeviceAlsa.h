#pragma once
// Devices 1..n: the ALSA sequencer's ports that accept MIDI from other programs (hardware
// MIDI outputs, software synthesizers). Empty when the machine has no sequencer.

#include <memory>
#include <vector>

#include "platform/MidiDevice.h"

std::vector<std::shared_ptr<MidiOutDevice>> EnumerateAlsaOutputPorts();
