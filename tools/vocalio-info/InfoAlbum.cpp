// The album mode: builds (and saves) the album of a folder as the program does, then lists its
// songs in number order, "000042<TAB>relative/path.kar" per line.

#include <iostream>

#include "album/Album.h"
#include "tools/vocalio-info/InfoMode.h"

namespace {

int RunAlbum(const std::vector<std::string>& Args) {
    if (Args.size() != 1) {
        std::cerr << "usage: vocalio-info --album FOLDER\n";
        return 2;
    }
    TAlbum album;
    // The program shows these in message boxes; here they go to standard error.
    album.Hooks.ShowMessage = [](const std::string& text) { std::cerr << text << '\n'; };
    if (!album.BuildFromFolder(Args[0], TAlbum::SongExtensions())) {
        std::cerr << "vocalio-info: no songs in " << Args[0] << '\n';
        return 1;
    }
    // Written in large blocks: a large album lists a hundred thousand lines.
    const TAlbumCatalogue& songs = *album.Catalogue();
    std::string out;
    const auto flush = [&] {
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
    };
    for (const uint32_t song : songs.ByNumber) {
        out += songs.SixDigits(song);
        out += '\t';
        out += std::string_view(songs.Folder(song)).substr(songs.Root.size());
        out += songs.FileName(song);
        out += '\n';
        if (out.size() >= 64 * 1024) flush();
    }
    flush();
    return 0;
}

const bool registered = RegisterInfoMode(
    {"--album", "--album FOLDER",
     "builds and saves the album of a song folder; lists number TAB path in number order",
     &RunAlbum});

}  // namespace
