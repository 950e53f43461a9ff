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
    if (!album.BuildFromFolder(Args[0], {".kar", ".mid", ".st3"})) {
        std::cerr << "vocalio-info: no songs in " << Args[0] << '\n';
        return 1;
    }
    const size_t folderLength = album.AlbumFolder().size();
    for (const auto& [number, info] : album.ByNumber())
        std::cout << number << '\t' << info->Folder.substr(folderLength) << info->FileName << '\n';
    return 0;
}

const bool registered = RegisterInfoMode(
    {"--album", "--album FOLDER",
     "builds and saves the album of a song folder; lists number TAB path in number order",
     &RunAlbum});

}  // namespace
