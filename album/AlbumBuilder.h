// One build of the album: walks the album folder's tree, numbers the songs it finds (keeping the
// numbers of the album file), saves the album file when its content changed, and returns the new
// catalogue. It reads nothing but the request and the file system and changes nothing but the
// album file, so it runs on any thread; the album takes the result on its own thread
// (TAlbum::ApplyBuild). Qt-free.
//
// Following the album folder while the program runs, a build updates the album it is given
// (Previous): only the folders that changed are read again, the numbers come from that album
// instead of the album file, and the rules for numbers are those of a whole rebuild.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "album/AlbumCatalogue.h"

struct TAlbumProgress {
    size_t Folders = 0;  // folders read so far
    size_t Songs = 0;    // songs found so far
};

struct TAlbumBuildRequest {
    std::string Folder;                   // absolute, ending with "/"
    std::vector<std::string> Extensions;  // upper case, with the dot: ".KAR"
    bool Save = true;                     // false on a CD or DVD: no album file is written

    // Following: the album to update and what changed in its tree since it was built. A folder
    // is read again when it is in ChangedFolders, lies in one of ChangedTrees, or is another
    // folder than the one of that path before; the others are taken from Previous.
    TAlbumCataloguePtr Previous;
    std::set<std::string> ChangedFolders;
    std::set<std::string> ChangedTrees;  // folder paths: the folder and all below it
    // A song that was not in Previous is taken once its file is complete: seen closed after
    // writing (CompleteSongs), or last written at least SettleMs ago and not known to be still
    // in the making (UnfinishedSongs). The others are left out and named in the result's
    // Unsettled.
    std::set<std::string> CompleteSongs;
    std::set<std::string> UnfinishedSongs;

    // Called on the building thread; each may be left empty.
    std::function<void(const std::string& folder)> BeforeListing;  // before a folder is read
    std::function<void(const TAlbumProgress&)> Progress;           // after a folder is read
    std::shared_ptr<const std::atomic<bool>> Cancel;               // once set, the build stops
};

// How long a file must have been left alone, without a close seen, to be taken as complete.
inline constexpr int SettleMs = 1000;

struct TAlbumBuildResult {
    enum class TOutcome {
        Built,      // Catalogue is the new album
        Unchanged,  // following: nothing in the album changed; Catalogue is Previous
        NoSongs,    // the folder holds no song: the album stays as it was
        Cancelled,
        Failed,  // the build could not be made (no memory left): Messages say so
    };
    TOutcome Outcome = TOutcome::NoSongs;
    bool Followed = false;  // an update of Base, the album being followed
    TAlbumCataloguePtr Base;
    std::string Folder;
    std::vector<std::string> Extensions;  // of the request
    int32_t LastNumber = 0;
    TAlbumCataloguePtr Catalogue;
    bool FileWritten = false;  // the album file was (re)written
    std::vector<std::string>
        Messages;  // for the user, in order: a damaged album file, a failed save
    std::vector<std::string> Unsettled;  // following: new song files left out for now
    // Following: for each song of Catalogue, the same song in Base (NoSong for a new one).
    std::vector<uint32_t> SameAs;
    static constexpr uint32_t NoSong = UINT32_MAX;
};

// Never throws: a build that fails (out of memory) comes back Failed.
TAlbumBuildResult BuildAlbumCatalogue(const TAlbumBuildRequest& request);
