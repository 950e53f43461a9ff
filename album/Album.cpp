/*
 * Builds the album in three calls and then looks up and starts its songs. BuildRequest or
 * FollowRequest describes a build, BuildAlbumCatalogue runs it, and ApplyBuild shows the result's
 * messages, installs its catalogue and reports the change through Hooks.AlbumChanged. Lookups by
 * row or number read the current catalogue. Starting a song goes through the non-owned Song.
 */
#include "album/Album.h"

#include <algorithm>
#include <filesystem>

const std::vector<std::string>& TAlbum::SongExtensions() {
    static const std::vector<std::string> extensions = {".kar", ".mid", ".rmi", ".st3"};
    return extensions;
}

bool TAlbum::BuildFromFolder(const std::string& folder,
                             const std::vector<std::string>& extensions) {
    const std::optional<TAlbumBuildRequest> request = BuildRequest(folder, extensions);
    return request && ApplyBuild(BuildAlbumCatalogue(*request));
}

std::optional<TAlbumBuildRequest> TAlbum::BuildRequest(
    const std::string& folder, const std::vector<std::string>& extensions) const {
    // An empty folder gives no request, so the current folder is never scanned by accident.
    if (folder.empty()) return std::nullopt;  // no album folder chosen yet: not the current folder
    std::error_code error;
    std::string albumFolder = std::filesystem::absolute(folder, error).string();
    if (error) return std::nullopt;
    // The trailing slash lets the builder append names directly, as in folder + "Sub/song.kar".
    if (!albumFolder.ends_with('/')) albumFolder += '/';
    TAlbumBuildRequest request;
    request.Folder = albumFolder;
    for (const auto& extension : extensions) request.Extensions.push_back(AsciiUpper(extension));
    // An album on an optical disc is built without saving its album file.
    request.Save = !(Hooks.IsOpticalDisc && Hooks.IsOpticalDisc(albumFolder));
    return request;
}

TAlbumBuildRequest TAlbum::FollowRequest() const {
    TAlbumBuildRequest request;
    if (!FCatalogue) return request;
    request.Folder = FCatalogue->Root;
    request.Extensions = FExtensions;
    request.Save = !(Hooks.IsOpticalDisc && Hooks.IsOpticalDisc(request.Folder));
    // Previous makes this a followed update, and ApplyBuild uses it to recognise a stale result.
    request.Previous = FCatalogue;
    return request;
}

bool TAlbum::ApplyBuild(TAlbumBuildResult result) {
    using TOutcome = TAlbumBuildResult::TOutcome;
    if (result.Outcome == TOutcome::Cancelled) return false;
    // The album was replaced or cleared after this update started, so its result no longer fits.
    if (result.Followed && result.Base != FCatalogue) return false;
    // A fresh build lets update messages be shown again once each.
    if (!result.Followed) FFollowMessagesShown.clear();
    for (const std::string& message : result.Messages) {
        // An update that cannot save tells it once, not at every song copied in.
        if (result.Followed && !FFollowMessagesShown.insert(message).second) continue;
        if (Hooks.ShowMessage) Hooks.ShowMessage(message);
    }
    if (result.Outcome == TOutcome::Failed) return false;
    // A fresh build records its folder and last number even when it found no songs.
    if (!result.Followed) {
        FLastNumber = result.LastNumber;
        FAlbumFolder = result.Folder;
    }
    // Unchanged counts as success with the catalogue kept, while NoSongs fails and leaves the
    // previous album.
    if (result.Outcome != TOutcome::Built) return result.Outcome == TOutcome::Unchanged;
    // The old catalogue is moved into the change before being replaced, so the view receives what
    // came before.
    TAlbumChange change{std::move(FCatalogue), result.Followed, std::move(result.SameAs)};
    FCatalogue = std::move(result.Catalogue);
    FLastNumber = FCatalogue->LastNumber;
    FAlbumFolder = FCatalogue->Root;
    if (!result.Followed) FExtensions = std::move(result.Extensions);
    FLoaded = true;
    if (Hooks.AlbumChanged) Hooks.AlbumChanged(change);
    if (!result.Followed && Hooks.ShowShortMessage)
        Hooks.ShowShortMessage(std::to_string(Count()) + " músicas", 3000);
    return true;
}

TMusicInfo TAlbum::Entry(size_t row) const {
    // Rows follow title order and must be below Count(); a catalogue must be loaded.
    return FCatalogue->Info(FCatalogue->ByTitle[row]);
}

TMusicInfoPtr TAlbum::FindByNumber(std::string_view number) const {
    const std::string six = PadNumber6(number);
    if (!FCatalogue ||
        !std::all_of(six.begin(), six.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    const auto song = FCatalogue->FindNumber(std::stoi(six));
    return song ? std::make_shared<TMusicInfo>(FCatalogue->Info(*song)) : nullptr;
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
    // If the same file is paused or playing, it resumes; if it is stopped, it is loaded and
    // started again.
    if (path == Song->SongFile()) {
        if (Song->State() != 0) {
            Song->Play();
            return;
        }
    } else {
        // A different file stops the current one before switching, and the first lyric line is
        // marked pending.
        if (Song->State() != 0) Song->Stop();
        Song->SetSongFile(path);
        Song->SetFirstLinePending();
    }
    Song->LoadSong(path);
}

std::string TAlbum::InfoLabelText(const TMusicInfo& info, const std::string& duration) {
    const auto blank = info.Number.find_first_not_of(' ');
    // A number made only of blanks is shown as "0000".
    const std::string number = blank == std::string::npos ? "0000" : info.Number;
    std::string extension = UpperExtension(info.FileName);
    // Drops the leading dot and keeps up to three letters, as in ".KAR" becoming "KAR".
    if (!extension.empty()) extension = extension.substr(1, 3);
    return number + "  " + extension + "  " + duration;
}

void TAlbum::Clear() {
    TAlbumChange change;
    // The view learns which songs were removed, and Followed stays false, so the list is rebuilt
    // as a new album.
    change.Before = std::move(FCatalogue);
    FCatalogue = nullptr;
    FLoaded = false;
    if (Hooks.AlbumChanged) Hooks.AlbumChanged(change);
}
