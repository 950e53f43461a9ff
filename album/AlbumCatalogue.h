// The songs of an album as the program keeps them in memory: compact (some 70 bytes a song, the
// file names back to back in one buffer), made by a build and never changed afterwards, so that
// the album on the GUI thread and a build on a worker thread can share one. Qt-free.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One song of the album, as the reservation queue, the player and the windows take it.
struct TMusicInfo {
    std::string Folder;    // absolute folder of the file, ending with "/"
    std::string FileName;  // file name with extension
    std::string Number;    // display number ("0042", "12345", "123456"); empty outside the album
};
using TMusicInfoPtr = std::shared_ptr<const TMusicInfo>;

// A folder the walk reached, in walk order (breadth first).
struct TCatalogueFolder {
    std::string Path;  // absolute, ending with "/"
    dev_t Device = 0;  // which folder it is: a link back to a folder already walked is not walked
    ino_t Inode = 0;
    bool Walked = false;  // false for a folder that could not be read or was reached again
    uint32_t FirstSong = 0, SongCount = 0;    // its songs, in Songs
    uint32_t FirstChild = 0, ChildCount = 0;  // its subfolders, in Folders
};

struct TCatalogueSong {
    uint32_t Folder;      // index in Folders
    uint32_t Name;        // offset of the file name in Names
    uint16_t NameLength;  // a file name has at most 255 bytes
    int32_t Number;       // 0..999999, the six digits of the album file
};

class TAlbumCatalogue {
  public:
    std::string Root;  // the album folder, absolute, ending with "/"
    int32_t LastNumber = 0;
    std::vector<TCatalogueFolder> Folders;  // in walk order; Folders[0] is Root
    std::vector<TCatalogueSong> Songs;      // in walk order: a folder's songs together
    std::string Names;
    std::vector<uint32_t> ByTitle;   // indices of Songs by title, letter case aside (the list)
    std::vector<uint32_t> ByNumber;  // indices of Songs by number
    std::vector<uint32_t> ByFile;    // indices of Songs in the album file's order

    size_t Count() const { return Songs.size(); }
    std::string_view FileName(uint32_t song) const {
        return std::string_view(Names).substr(Songs[song].Name, Songs[song].NameLength);
    }
    const std::string& Folder(uint32_t song) const { return Folders[Songs[song].Folder].Path; }
    // The path below the album folder: "Sub/song.kar".
    std::string RelativePath(uint32_t song) const;
    std::string SixDigits(uint32_t song) const;
    std::string Title(uint32_t song) const;
    TMusicInfo Info(uint32_t song) const;
    std::optional<uint32_t> FindNumber(int32_t number) const;
};
using TAlbumCataloguePtr = std::shared_ptr<const TAlbumCatalogue>;
