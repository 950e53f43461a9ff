#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// The choice of MIDI output: the items of the options menu's output submenu, built from the
// device layer (platform/MidiDevice.h), the first-start rule for the stored "OutputPortNo", and a
// click on an item. OutputPortNo: -2 not chosen yet, -1 the mapper (the default device), 0..n-1 a
// device number.

// " (synthesizer)" and the like, after a device's name in its item.
QString TechnologySuffix(uint16_t technology);

struct TMidiPortItem {
    QString Caption;  // the device's name and technology suffix, or "MIDI Mapper"
    QString Name;     // "Porta_Midi_<device>" or "MIDI_MAPPER"
    int32_t Port;     // the device number, -1 for the mapper
};

struct TMidiPortMenu {
    // One radio item per device, then the mapper; empty when there is no device, and then the
    // submenu is hidden.
    std::vector<TMidiPortItem> Items;
    int CheckedIndex = -1;  // the item with the check mark; -1 with no items
    int DeviceCount = 0;
};

// Builds the submenu's items (when the control panel is built). A stored number that is not a
// device (first start, or a device since removed) becomes the mapper; that choice is then tested
// and stored in the settings only when the mapper opens, so a failing device is tried again at
// the next start. outputPortNo is read and updated. May throw ERegistry.
TMidiPortMenu RecognizeMidiPorts(int32_t& outputPortNo);

// Opens the device (-1: the mapper), resets and closes it; the open's result code, 0 on success.
unsigned TestOpenPort(int32_t device);

// A click on an item: it becomes the output, is stored ("OutputPortNo") and handed to the song,
// whose music goes on from the same place on the new device (setOutputPort is the karaoke
// song's SetOutputPort). May throw ERegistry.
void MidiPortClick(const TMidiPortItem& item, int32_t& outputPortNo,
                   const std::function<void(int32_t)>& setOutputPort);
