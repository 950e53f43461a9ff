#pragma once

// A song read from file bytes, played through track outputs on a recording device, for the
// iterator and player tests. Messages read back as "90 3C 64" texts, so expectations show the
// bytes the device got.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "midi/cmpMidiData.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDeviceRecording.h"

inline std::unique_ptr<TMidiData> ReadSong(const std::string& bytes) {
    auto song = std::make_unique<TMidiData>();
    TMemoryStream stream{std::string_view(bytes)};
    song->ReadHeader(stream);
    song->ReadTracks(stream);
    return song;
}

inline std::string MessageText(uint32_t message) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", MessageStatus(message),
                  MessageData1(message), MessageData2(message));
    return text;
}

struct SongOnDevice {
    explicit SongOnDevice(const std::string& bytes) : Song(ReadSong(bytes)) {
        Outputs.SetMidiData(Song.get());
        Outputs.SetActive(true);
        Device->Clear();
    }

    // The short messages since the last call (or since the outputs opened).
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> texts;
        for (uint32_t message : Device->ShortMessages()) texts.push_back(MessageText(message));
        Device->Clear();
        return texts;
    }

    std::shared_ptr<RecordingMidiDevice> Device = RecordingMidiDevice::Create();
    ScopedMidiDevices Devices{{Device}};
    std::unique_ptr<TMidiData> Song;
    TTrackOutputs Outputs;
};
