/*
 * Adapts the show controller for the phone remote. AlbumSongs walks the loaded album's catalogue
 * and Waiting walks the reservation queue, and both pass each TMusicInfo through RemoteSong, which
 * keeps the number, the title SongTitle takes from the file name and the folder relative to the
 * album. Reserve hands the number straight to the controller's ReserveNumber and returns its
 * answer.
 */
#include "remote/ShowDesk.h"

#include "album/AlbumText.h"
#include "show/ShowController.h"

namespace {

// The entry's folder below the album folder, "Nacionais/Samba"; nothing of the machine's own
// folders reaches a phone.
QString RelativeFolder(const std::string& folder, const std::string& albumFolder) {
    // rfind at position 0 is a prefix test: album "/m/" and folder "/m/Nacionais/Samba/" give
    // "Nacionais/Samba/", and then the trailing slash goes. A folder outside the album gives "".
    std::string relative =
        folder.rfind(albumFolder, 0) == 0 ? folder.substr(albumFolder.size()) : std::string();
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    return QString::fromStdString(relative);
}

TRemoteSong RemoteSong(const TMusicInfo& info, const std::string& albumFolder) {
    return {QString::fromStdString(info.Number).toInt(),
            QString::fromStdString(SongTitle(info.FileName)),
            RelativeFolder(info.Folder, albumFolder)};
}

}  // namespace

std::vector<TRemoteSong> TShowDesk::AlbumSongs() const {
    std::vector<TRemoteSong> songs;
    const TAlbum* album = FShow.Album();
    if (!album || !album->Catalogue()) return songs;
    const TAlbumCatalogue& catalogue = *album->Catalogue();
    songs.reserve(catalogue.Count());
    for (const uint32_t song : catalogue.ByTitle)
        songs.push_back(RemoteSong(catalogue.Info(song), catalogue.Root));
    return songs;
}

std::optional<int> TShowDesk::Reserve(int number) {
    return FShow.ReserveNumber(number);
}

std::vector<TRemoteSong> TShowDesk::Waiting() const {
    std::vector<TRemoteSong> songs;
    const std::string albumFolder = FShow.Album() ? FShow.Album()->AlbumFolder() : "";
    for (const TMusicInfo& info : FShow.Queue()) songs.push_back(RemoteSong(info, albumFolder));
    return songs;
}
