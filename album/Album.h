// The album: the numbered catalogue of the songs under one folder tree, and its album file.
//
// Every song found under the album folder gets a number that the singer types to reserve it.
// The numbers survive rebuilds through the album file "vocalio.alb" kept in the album folder:
// a song keeps its number as long as its path relative to the folder is unchanged (letter case
// aside), and new songs get numbers after the highest one ever given.
//
// Qt-free. Paths are native (UTF-8 on any current system); names read from an album file written
// on Windows (backslashes, Windows-1252 text) are matched after decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "album/AlbumBuilder.h"
#include "album/AlbumCatalogue.h"
#include "album/AlbumFile.h"
#include "album/AlbumText.h"
#include "platform/FileSystem.h"

// The karaoke song as the album sees it: what starting an entry needs.
class TAlbumSong {
  public:
    virtual ~TAlbumSong() = default;
    virtual std::string SongFile() const = 0;
    virtual void SetSongFile(const std::string& path) = 0;
    virtual int State() const = 0;  // 0 stopped, 1 paused, 2 playing, 3 fast-forwarding
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void SetFirstLinePending() = 0;
    virtual void LoadSong(const std::string& path) = 0;  // loads and starts; errors propagate
    virtual std::string Duration() const = 0;            // "mm:ss"
    virtual std::string AlbumFolder() const = 0;
};

// A change of the album's songs, for a view that follows it.
struct TAlbumChange {
    TAlbumCataloguePtr Before;  // the songs before; null for none
    bool Followed = false;  // an update made while following the album folder (else a new album)
    // Followed: for each song of the album now, the same song in Before (NoSong for a new one).
    std::vector<uint32_t> SameAs;
    static constexpr uint32_t NoSong = TAlbumBuildResult::NoSong;
};

// What the album asks of the windows around it. Every hook may be left empty.
struct TAlbumHooks {
    std::function<void(const std::string&)> ShowMessage;  // a message box
    std::function<void(const std::string&)> ShowWaitMessage;
    std::function<void()> CloseWaitMessage;
    std::function<void(bool)> SetWindowsEnabled;                    // main window and control panel
    std::function<void(const std::string&, int)> ShowShortMessage;  // text, milliseconds
    std::function<void()> HidePanel2;                      // fold the control panel's list panel
    std::function<void(const std::string&)> SetInfoLabel;  // the panel's information label
    std::function<bool(const std::string&)> IsOpticalDisc = IsOpticalDiscFolder;
    // After every change of the album's songs, so that a view can follow.
    std::function<void(const TAlbumChange&)> AlbumChanged;
};

// The catalogue side of the song list.
//
// A build runs in three steps, so that its long part can run on a worker thread:
//   1. BuildRequest (GUI thread) says what to build;
//   2. BuildAlbumCatalogue(request) (any thread; AlbumBuilder.h) walks, numbers and saves, with
//      the request's thread-safe Progress callback and Cancel flag;
//   3. ApplyBuild(result) (GUI thread) shows its messages and makes its songs the album's.
// BuildFromFolder does the three at once.
class TAlbum {
  public:
    TAlbumHooks Hooks;
    TAlbumSong* Song = nullptr;  // the karaoke song; not owned

    // The extensions of song files in an album.
    static const std::vector<std::string>& SongExtensions();

    // Scans the folder tree, numbers its songs and saves the album file. True when songs were
    // found; otherwise the previous album stays as it was.
    bool BuildFromFolder(const std::string& folder, const std::vector<std::string>& extensions);
    // The build of a folder; none when there is no folder to build.
    std::optional<TAlbumBuildRequest> BuildRequest(
        const std::string& folder, const std::vector<std::string>& extensions) const;
    // The update of the album with what changed in its folder tree (Previous is the album).
    TAlbumBuildRequest FollowRequest() const;
    // Takes a build's result: true when it found songs (a followed update: when it was taken).
    // An update made from an album that is no longer this one's is dropped.
    bool ApplyBuild(TAlbumBuildResult result);

    TMusicInfoPtr FindByNumber(std::string_view number) const;
    std::string SongPathByNumber(std::string_view number) const;
    void PlayMusicInfo(const TMusicInfo& info);
    void PlaySongFile(const std::string& path);
    // The information label of a started entry: "0012  KAR  03:25".
    static std::string InfoLabelText(const TMusicInfo& info, const std::string& duration);

    void Clear();
    bool Loaded() const { return FLoaded; }
    int32_t LastNumber() const { return FLastNumber; }
    const std::string& AlbumFolder() const { return FAlbumFolder; }
    // The songs, one per line of the list: sorted by title without regard to letter case.
    size_t Count() const { return FCatalogue ? FCatalogue->Count() : 0; }
    TMusicInfo Entry(size_t row) const;
    // The album's songs; null before the first album.
    const TAlbumCataloguePtr& Catalogue() const { return FCatalogue; }

  private:
    bool FLoaded = false;
    int32_t FLastNumber = 0;
    std::string FAlbumFolder;
    std::vector<std::string> FExtensions;  // of the album's build, upper case
    TAlbumCataloguePtr FCatalogue;
    std::set<std::string> FFollowMessagesShown;  // since the album was built
};
