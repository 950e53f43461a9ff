// Feeds arbitrary bytes to the album file reader. A damaged file must end in an EAlbumFile error;
// a file it accepts must write back to the same values. Anything else (a crash, a sanitizer
// report, a hang, a runaway allocation) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "album/AlbumFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TAlbumFileData read;
    try {
        if (!DecodeAlbumFile(bytes, read)) return 0;
    } catch (const EAlbumFile&) {
        return 0;
    }
    TAlbumFileData again;
    if (!DecodeAlbumFile(EncodeAlbumFile(read), again) || again.LastNumber != read.LastNumber ||
        again.Folder != read.Folder || again.Numbers != read.Numbers)
        std::abort();
    return 0;
}
