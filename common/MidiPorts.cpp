/*
 * Builds the output submenu from the device layer's device count and capabilities, settles the
 * stored port number, and handles a click on an item. RecognizeMidiPorts reads and may rewrite the
 * caller's outputPortNo; only when nothing valid was stored does it test-open the mapper through
 * TestOpenPort and store the result through SaveSettings. MidiPortClick stores every click. Both
 * write through short-lived TReg objects.
 */
#include "common/MidiPorts.h"

#include <memory>

#include "common/Reg.h"
#include "platform/MidiDevice.h"

QString TechnologySuffix(uint16_t technology) {
    switch (technology) {
        case MOD_MIDIPORT:
            return QStringLiteral(" (MIDI hardware port)");
        case MOD_SYNTH:
            return QStringLiteral(" (synthesizer)");
        case MOD_SQSYNTH:
            return QStringLiteral(" (square wave synthesizer)");
        case MOD_FMSYNTH:
            return QStringLiteral(" (FM synthesizer)");
        case MOD_MAPPER:
            return QStringLiteral(" (Microsoft MIDI mapper)");
        default:
            // Unlisted technology codes still show their number, e.g. " (other:7)".
            return QStringLiteral(" (other:%1)").arg(technology);
    }
}

TMidiPortMenu RecognizeMidiPorts(int32_t& outputPortNo) {
    TMidiPortMenu menu;
    menu.DeviceCount = MidiOutGetNumDevs();
    // Compared as unsigned: -2 (never chosen) and removed devices alike are "not chosen".
    if (outputPortNo != MIDI_MAPPER && uint32_t(outputPortNo) >= uint32_t(menu.DeviceCount))
        outputPortNo = -2;
    // Taken after the range check, so a removed device counts as not chosen too: with 3 devices, 5
    // and -2 both become -2 (-2 as unsigned is huge), while the mapper value skips the check.
    const bool notChosen = outputPortNo == -2;
    for (int device = 0; device < menu.DeviceCount; ++device) {
        MidiOutCaps caps;
        // A device whose capabilities cannot be read still gets an item, with default
        // capabilities, so item index stays equal to device number.
        if (MidiOutGetDevCaps(device, caps) != MIDIOUT_NOERROR) caps = MidiOutCaps{};
        menu.Items.push_back(
            {QString::fromUtf8(caps.ProductName.c_str()) + TechnologySuffix(caps.Technology),
             QStringLiteral("Porta_Midi_%1").arg(device), device});
    }
    // With no devices Items stays empty and CheckedIndex stays -1.
    if (menu.DeviceCount > 0)
        menu.Items.push_back(
            {QStringLiteral("MIDI Mapper"), QStringLiteral("MIDI_MAPPER"), MIDI_MAPPER});
    if (notChosen) outputPortNo = MIDI_MAPPER;
    // The mapper is the last item, e.g. index 3 with 3 devices; a device's index is its number.
    if (!menu.Items.empty())
        menu.CheckedIndex = outputPortNo == MIDI_MAPPER ? int(menu.Items.size()) - 1 : outputPortNo;
    // Remembered when it can be; the choice holds for this run anyway.
    if (notChosen && TestOpenPort(outputPortNo) == MIDIOUT_NOERROR)
        SaveSettings([outputPortNo] { TReg().WriteInteger("OutputPortNo", outputPortNo); }, {});
    return menu;
}

unsigned TestOpenPort(int32_t device) {
    std::unique_ptr<MidiOutConnection> connection;
    const unsigned result = MidiOutOpen(connection, device);
    if (result == MIDIOUT_NOERROR) connection->Reset();
    return result;  // the connection closes the device as it goes
}

void MidiPortClick(const TMidiPortItem& item, int32_t& outputPortNo,
                   const std::function<void(int32_t)>& setOutputPort) {
    // The port is changed in memory before the write, so if WriteInteger throws, outputPortNo has
    // changed but setOutputPort is not called.
    outputPortNo = item.Port;
    TReg().WriteInteger("OutputPortNo", outputPortNo);
    if (setOutputPort) setOutputPort(outputPortNo);
}
