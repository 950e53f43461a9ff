// Feeds arbitrary bytes to the STAR converter as a whole .st3 file. A rejected file must end in
// an ESt3 error; anything else (a crash, a sanitizer report, a hang, a runaway allocation) is a
// finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "karaoke/ST3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> midi;
    try {
        ConvertSt3Data({data, size}, midi);
    } catch (const ESt3&) {
    }
    return 0;
}
