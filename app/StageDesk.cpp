/*
 * Answers the phone remote from the stage. Each TMusicInfo becomes a TRemoteSong holding its
 * number, its title and its folder relative to the album folder. A reservation passes through the
 * stage's ReserveNumber, but only after the control panel confirms the number exists. Without a
 * control panel, AlbumSongs is empty and Reserve refuses.
 */
#include "app/StageDesk.h"

#include "album/AlbumList.h"
#include "album/AlbumText.h"
#include "app/Main.h"
#include "panel/CtrlPnl.h"

namespace {

// The entry's folder below the album folder, "Nacionais/Samba"; nothing of the machine's own
// folders reaches a phone.
QString RelativeFolder(const std::string& folder, const std::string& albumFolder) {
    // rfind at position 0 is a prefix test. For album folder "/k/", "/k/Nacionais/Samba/" becomes
    // "Nacionais/Samba" once trailing slashes go. A folder outside the album folder becomes empty.
    std::string relative =
        folder.rfind(albumFolder, 0) == 0 ? folder.substr(albumFolder.size()) : std::string();
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    return QString::fromStdString(relative);
}

TRemoteSong RemoteSong(const TMusicInfo& info, const std::string& albumFolder) {
    // A number that is not all digits becomes 0 through toInt.
    return {QString::fromStdString(info.Number).toInt(),
            QString::fromStdString(SongTitle(info.FileName)),
            RelativeFolder(info.Folder, albumFolder)};
}

}  // namespace

std::vector<TRemoteSong> TStageDesk::AlbumSongs() const {
    std::vector<TRemoteSong> songs;
    if (!FStage.ControlPanel()) return songs;
    const TAlbum& album = FStage.ControlPanel()->MusicListBox().Album();
    songs.reserve(album.Items().size());
    for (const TAlbumItem& item : album.Items())
        songs.push_back(RemoteSong(*item.Info, album.AlbumFolder()));
    return songs;
}

std::optional<int> TStageDesk::Reserve(int number) {
    TFrmControlPanel* panel = FStage.ControlPanel();
    // The panel checks numbers as text, so the integer is turned back into a string.
    if (!panel || !panel->ExistMusicNumber(QString::number(number))) return std::nullopt;
    FStage.ReserveNumber(number);
    // The result is the queue's length after the reservation.
    return int(FStage.Queue.size());
}

std::vector<TRemoteSong> TStageDesk::Waiting() const {
    std::vector<TRemoteSong> songs;
    const std::string albumFolder =
        FStage.ControlPanel() ? FStage.ControlPanel()->MusicListBox().Album().AlbumFolder() : "";
    for (const TMusicInfo& info : FStage.Queue) songs.push_back(RemoteSong(info, albumFolder));
    return songs;
}
