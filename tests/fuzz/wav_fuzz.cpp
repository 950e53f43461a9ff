#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WavFile.h"

// The WAV file named by VOCALIO_MIC_FILE comes from the user: any bytes must parse or be
// refused without reading past them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TWavSamples wav;
    if (ParseWav(std::vector<uint8_t>(data, data + size), wav) == CaptureOk) {
        volatile int64_t sum = 0;
        for (int16_t sample : wav.Samples) sum = sum + sample;
    }
    return 0;
}
