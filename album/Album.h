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
#include <string>
#include <string_view>
#include <vector>

#include "album/AlbumFile.h"
#include "album/AlbumText.h"
#include "platform/FileSystem.h"

// One song of the album.
struct TMusicInfo {
    std::string Folder;    // absolute folder of the file, ending with "/"
    std::string FileName;  // file name with extension
    std::string Number;    // display number ("0042", "12345", "123456"); empty outside the album
};
// Entries are shared: the reservation queue may still hold one after a rebuild replaced it.
using TMusicInfoPtr = std::shared_ptr<const TMusicInfo>;

// One line of the song list: the title with its entry.
struct TAlbumItem {
    std::string Title;  // UTF-8
    TMusicInfoPtr Info;
};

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

// What the album asks of the windows around it. Every hook may be left empty.
struct TAlbumHooks {
    std::function<void(const std::string&)> ShowMessage;  // a message box
    std::function<void()> ProcessMessages;                // let pending window messages run
    std::function<void(const std::string&)> ShowWaitMessage;
    std::function<void()> CloseWaitMessage;
    std::function<void(bool)> SetWindowsEnabled;                    // main window and control panel
    std::function<void(const std::string&, int)> ShowShortMessage;  // text, milliseconds
    std::function<void()> HidePanel2;                      // fold the control panel's list panel
    std::function<void(const std::string&)> SetInfoLabel;  // the panel's information label
    std::function<bool(const std::string&)> IsOpticalDisc = IsOpticalDiscFolder;
    // Around every change of the song list, so that a view can follow.
    std::function<void()> BeforeAlbumChange;
    std::function<void()> AfterAlbumChange;
};

// The catalogue side of the song list.
class TAlbum {
  public:
    TAlbumHooks Hooks;
    TAlbumSong* Song = nullptr;  // the karaoke song; not owned

    // Scans the folder tree, numbers its songs and saves the album file. True when songs were
    // found; otherwise the previous album stays as it was.
    bool BuildFromFolder(const std::string& folder, const std::vector<std::string>& extensions);
    // BuildFromFolder on the karaoke song's album folder with the wait window; the windows are
    // disabled meanwhile.
    bool BuildAlbum();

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
    // The songs sorted by title without regard to letter case (the list's order).
    const std::vector<TAlbumItem>& Items() const { return FItems; }
    // The songs sorted by 6-digit number.
    const std::vector<std::pair<std::string, TMusicInfoPtr>>& ByNumber() const { return FByNumber; }

  private:
    bool FLoaded = false;
    bool FBuilding = false;
    int32_t FLastNumber = 0;
    std::string FAlbumFolder;
    std::vector<TAlbumItem> FItems;
    std::vector<std::pair<std::string, TMusicInfoPtr>> FByNumber;

    friend class TAlbumBuilder;
};
