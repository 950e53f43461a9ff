#include "album/Album.h"

#include <algorithm>
#include <filesystem>

#include "album/AlbumBuilder.h"

bool TAlbum::BuildFromFolder(const std::string& folder,
                             const std::vector<std::string>& extensions) {
    if (folder.empty()) return false;  // no album folder chosen yet: not the current folder
    std::error_code error;
    std::string albumFolder = std::filesystem::absolute(folder, error).string();
    if (error) return false;
    if (!albumFolder.ends_with('/')) albumFolder += '/';
    // Window messages run during the scan: a second build started from one of them would change
    // the album under this one, so it is refused.
    if (FBuilding) return false;
    FBuilding = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FBuilding};
    return BuildAlbumFromFolder(*this, albumFolder, extensions);
}

bool TAlbum::BuildAlbum() {
    const std::string folder = Song ? Song->AlbumFolder() : FAlbumFolder;
    if (Hooks.ShowWaitMessage)
        Hooks.ShowWaitMessage(IsFileSystemRoot(folder) ? "Procurando músicas..."
                                                       : "Carregando músicas...");
    if (Hooks.SetWindowsEnabled) Hooks.SetWindowsEnabled(false);
    // The windows come back even when the build fails with an exception (out of memory).
    struct TRestore {
        TAlbumHooks& H;
        ~TRestore() {
            if (H.CloseWaitMessage) H.CloseWaitMessage();
            if (H.SetWindowsEnabled) H.SetWindowsEnabled(true);
        }
    } restore{Hooks};
    return BuildFromFolder(folder, {".kar", ".mid", ".st3"});
}

TMusicInfoPtr TAlbum::FindByNumber(std::string_view number) const {
    const std::string six = PadNumber6(number);
    const auto it = std::lower_bound(
        FByNumber.begin(), FByNumber.end(), six,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    return it != FByNumber.end() && it->first == six ? it->second : nullptr;
}

std::string TAlbum::SongPathByNumber(std::string_view number) const {
    const auto info = FindByNumber(number);
    return info ? info->Folder + info->FileName : std::string();
}

void TAlbum::PlayMusicInfo(const TMusicInfo& info) {
    if (Hooks.HidePanel2) Hooks.HidePanel2();
    PlaySongFile(info.Folder + info.FileName);
    if (Song && Hooks.SetInfoLabel) Hooks.SetInfoLabel(InfoLabelText(info, Song->Duration()));
}

void TAlbum::PlaySongFile(const std::string& path) {
    if (!Song) return;
    if (path == Song->SongFile()) {
        if (Song->State() != 0) {
            Song->Play();
            return;
        }
    } else {
        if (Song->State() != 0) Song->Stop();
        Song->SetSongFile(path);
        Song->SetFirstLinePending();
    }
    Song->LoadSong(path);
}

std::string TAlbum::InfoLabelText(const TMusicInfo& info, const std::string& duration) {
    const auto blank = info.Number.find_first_not_of(' ');
    const std::string number = blank == std::string::npos ? "0000" : info.Number;
    std::string extension = UpperExtension(info.FileName);
    if (!extension.empty()) extension = extension.substr(1, 3);
    return number + "  " + extension + "  " + duration;
}

void TAlbum::Clear() {
    if (Hooks.BeforeAlbumChange) Hooks.BeforeAlbumChange();
    FItems.clear();
    FByNumber.clear();
    FLoaded = false;
    if (Hooks.AfterAlbumChange) Hooks.AfterAlbumChange();
}
