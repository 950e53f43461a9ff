/*
 * Derived views of one catalogue song, built on demand from its compact fields, plus a lookup of a
 * song by its number.
 */
#include "album/AlbumCatalogue.h"

#include <algorithm>

#include "album/AlbumText.h"

std::string TAlbumCatalogue::RelativePath(uint32_t song) const {
    return Folder(song).substr(Root.size()) + std::string(FileName(song));
}

std::string TAlbumCatalogue::SixDigits(uint32_t song) const {
    return PadNumber6(Songs[song].Number);
}

std::string TAlbumCatalogue::Title(uint32_t song) const {
    return SongTitle(FileName(song));
}

TMusicInfo TAlbumCatalogue::Info(uint32_t song) const {
    return {Folder(song), std::string(FileName(song)), DisplayNumber(SixDigits(song))};
}

std::optional<uint32_t> TAlbumCatalogue::FindNumber(int32_t number) const {
    // This needs ByNumber sorted by number: with numbers 3, 7 and 9 and 8 wanted, the search stops
    // at 9, which the next check rejects.
    const auto it = std::lower_bound(
        ByNumber.begin(), ByNumber.end(), number,
        [this](uint32_t song, int32_t wanted) { return Songs[song].Number < wanted; });
    if (it == ByNumber.end() || Songs[*it].Number != number) return std::nullopt;
    return *it;
}
