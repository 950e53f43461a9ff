/*
 * Tracks, per channel and note, how many note-ons are still unmatched by note-offs, and whether
 * each channel's sustain pedal (controller 64) is down. Silence then sends one release for each of
 * these and zeroes them. The counters are atomics used with relaxed order, so Track and Silence
 * take no lock.
 */
#include "platform/MidiDeviceNotes.h"

#include "platform/MidiDevice.h"

void MidiDeviceNotes::Track(std::uint32_t message) {
    const std::uint8_t Status = MessageStatus(message);
    const int Channel = Status & 0x0F;
    const int Data1 = MessageData1(message) & 0x7F;
    const int Data2 = MessageData2(message) & 0x7F;
    // Each channel has 128 slots, one per note. For example, channel 2, note 60 is slot 2 * 128 +
    // 60 = 316.
    auto& Count = FSounding[static_cast<std::size_t>(Channel * 128 + Data1)];
    switch (Status & 0xF0) {
        case 0x90:
            if (Data2 > 0) {
                Count.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            // A note-on with velocity 0 counts as a note-off.
            [[fallthrough]];
        case 0x80: {
            // Decrements only while the count is above zero, so a note-off for a note that is not
            // sounding leaves the count at 0 rather than wrapping.
            std::uint16_t Now = Count.load(std::memory_order_relaxed);
            while (Now > 0 &&
                   !Count.compare_exchange_weak(Now, Now - 1, std::memory_order_relaxed)) {
            }
            break;
        }
        case 0xB0:
            // The pedal counts as held at values 64 to 127.
            if (Data1 == 64) FSustained[Channel].store(Data2 >= 64, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void MidiDeviceNotes::Silence(const std::function<void(std::uint32_t)>& send) {
    for (int Channel = 0; Channel < 16; ++Channel) {
        for (int Note = 0; Note < 128; ++Note) {
            auto& Count = FSounding[static_cast<std::size_t>(Channel * 128 + Note)];
            // Sends one note-off per counted note-on, so a note struck twice without release gets
            // two.
            for (auto N = Count.exchange(0, std::memory_order_relaxed); N > 0; --N)
                send(PackShortMessage(0x80 | Channel, Note, 0));
        }
        if (FSustained[Channel].exchange(false, std::memory_order_relaxed))
            send(PackShortMessage(0xB0 | Channel, 64, 0));
    }
}
