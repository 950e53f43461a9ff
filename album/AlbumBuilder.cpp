#include "album/AlbumBuilder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "album/Album.h"
#include "midi/unitMidiGlobals.h"
#include "platform/FileSystem.h"

namespace {

// Order of names in the list and in the album file: letter case aside, then byte order.
struct TNameOrder {
    std::string Folded;
    std::string Raw;
    bool operator<(const TNameOrder& other) const {
        return Folded != other.Folded ? Folded < other.Folded : Raw < other.Raw;
    }
};
TNameOrder NameOrder(std::string_view raw) {
    return {FoldCase(DecodeText(raw)), std::string(raw)};
}

// Folders already walked, by device and inode, so that a link back up the tree ends the walk.
struct TFolderId {
    dev_t Device;
    ino_t Inode;
    bool operator<(const TFolderId& other) const {
        return Device != other.Device ? Device < other.Device : Inode < other.Inode;
    }
};

bool IsHidden(const char* name) {
    return name[0] == '.';
}

bool IsSixDigits(std::string_view text) {
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// One build: walks the tree, then numbers what it found, then hands the result to the album.
class TAlbumBuilder {
  public:
    TAlbumBuilder(TAlbum& album, const std::string& albumFolder,
                  const std::vector<std::string>& extensions)
        : FAlbum(album), FAlbumFolder(albumFolder) {
        for (const auto& extension : extensions) FExtensions.insert(AsciiUpper(extension));
    }

    bool Run() {
        Walk();
        // A folder without songs changes nothing: the album keeps its folder and numbers.
        if (FSongs.empty()) return false;
        FAlbum.FLastNumber = 0;
        FAlbum.FAlbumFolder = FAlbumFolder;
        GiveNumbers(LoadOldNumbers());
        SaveNewNumbers();
        Publish();
        return true;
    }

  private:
    struct TSong {
        size_t Folder;  // index into FFolders
        std::string FileName;
        std::string Number;  // six digits, once numbered
    };
    // A number read from the album file.
    struct TOldNumber {
        std::string Path;  // decoded, "/" between folders
        std::string Number;
        bool Used = false;
    };

    // Breadth-first: the songs of a folder come before those of its subfolders. Names are taken
    // in alphabetical order (letter case aside) so that the first numbering does not depend on the
    // order in which the file system happens to list them.
    void Walk() {
        std::set<TFolderId> seen;
        FFolders.push_back(FAlbumFolder);
        for (size_t index = 0; index < FFolders.size(); ++index) {
            const std::string folder = FFolders[index];  // copy: FFolders grows below
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 ||
                !seen.insert({info.st_dev, info.st_ino}).second)
                continue;
            for (const auto& [order, isFolder] : List(folder)) {
                if (isFolder) {
                    FFolders.push_back(folder + order.Raw + "/");
                } else {
                    FSongs.push_back({index, order.Raw, {}});
                }
                LetWindowMessagesRun();
            }
        }
    }

    std::vector<std::pair<TNameOrder, bool>> List(const std::string& folder) {
        std::vector<std::pair<TNameOrder, bool>> names;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return names;  // unreadable folders are passed over
        while (const dirent* entry = ::readdir(dir)) {
            if (IsHidden(entry->d_name)) continue;
            bool isFolder = entry->d_type == DT_DIR;
            bool isFile = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::stat((folder + entry->d_name).c_str(), &info) != 0) continue;
                isFolder = S_ISDIR(info.st_mode);
                isFile = S_ISREG(info.st_mode);
            }
            if (isFolder || (isFile && FExtensions.contains(UpperExtension(entry->d_name))))
                names.emplace_back(NameOrder(entry->d_name), isFolder);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return names;
    }

    void LetWindowMessagesRun() {
        if (FAlbum.Hooks.ProcessMessages) FAlbum.Hooks.ProcessMessages();
    }

    std::string RelativePath(const TSong& song) const {
        return FFolders[song.Folder].substr(FAlbumFolder.size()) + song.FileName;
    }

    std::string AlbumFilePathName() const { return FAlbumFolder + std::string(AlbumFileName); }

    // The numbers of the album file, when there is one; a file with another header or version
    // is passed over. On a damaged file, whatever was read before the damage still counts (those
    // songs keep their numbers) and the singer is told.
    std::vector<TOldNumber> LoadOldNumbers() {
        std::vector<TOldNumber> old;
        const std::string fileName = AlbumFilePathName();
        std::error_code error;
        if (!std::filesystem::is_regular_file(fileName, error)) return old;
        TAlbumFileData data;
        bool damaged = false;
        try {
            if (!DecodeAlbumFile(ReadAlbumFileBytes(fileName), data)) return old;
            FStoredNumbers = {data.LastNumber, data.Numbers};
        } catch (const std::exception&) {
            damaged = true;
        }
        int32_t& last = FAlbum.FLastNumber;
        last = data.LastNumber;
        for (auto& [path, number] : data.Numbers) {
            if (!IsSixDigits(number)) continue;
            last = std::max(last, std::stoi(number));
            old.push_back({PathKey(path), std::move(number)});
        }
        if (damaged && FAlbum.Hooks.ShowMessage)
            FAlbum.Hooks.ShowMessage(
                "O Vocalio detectou um problema com o álbum salvo no disco e a lista de "
                "músicas será refeita automaticamente.");
        return old;
    }

    // A song keeps the number stored for its exact path; failing that, for its path in another
    // letter case; failing that it gets a new one. No number is given twice, even when the album
    // file is damaged or two songs differ only in letter case (which Linux allows).
    void GiveNumbers(std::vector<TOldNumber> old) {
        std::unordered_map<std::string, size_t> exact;
        std::unordered_map<std::string, std::vector<size_t>> folded;
        for (size_t i = 0; i < old.size(); ++i) {
            exact.emplace(old[i].Path, i);
            folded[FoldCase(old[i].Path)].push_back(i);
        }
        std::unordered_set<std::string> given;
        auto take = [&](TSong& song, size_t i) {
            if (old[i].Used || given.contains(old[i].Number)) return false;
            old[i].Used = true;
            song.Number = old[i].Number;
            given.insert(song.Number);
            return true;
        };
        std::vector<std::string> keys(FSongs.size());
        for (size_t s = 0; s < FSongs.size(); ++s) {
            keys[s] = PathKey(RelativePath(FSongs[s]));
            if (const auto it = exact.find(keys[s]); it != exact.end()) take(FSongs[s], it->second);
        }
        for (size_t s = 0; s < FSongs.size(); ++s) {
            if (!FSongs[s].Number.empty()) continue;
            const auto it = folded.find(FoldCase(keys[s]));
            if (it == folded.end()) continue;
            for (const size_t i : it->second)
                if (take(FSongs[s], i)) break;
        }
        int32_t& last = FAlbum.FLastNumber;
        for (auto& song : FSongs) {
            while (song.Number.empty()) {
                last = (last < 0 || last == INT32_MAX) ? 1 : last + 1;
                // "000000" is never a song's number, even when the numbers have gone round.
                if (std::string six = PadNumber6(last); six != "000000" && !given.contains(six)) {
                    song.Number = six;
                    given.insert(std::move(six));
                }
            }
        }
    }

    void SaveNewNumbers() {
        std::vector<std::pair<TNameOrder, std::string>> sorted;
        sorted.reserve(FSongs.size());
        for (const auto& song : FSongs) {
            const std::string path = RelativePath(song);
            sorted.emplace_back(TNameOrder{FoldCase(PathKey(path)), path}, song.Number);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        TAlbumFileData data;
        data.Numbers.reserve(sorted.size());
        for (auto& [order, number] : sorted)
            data.Numbers.emplace_back(AlbumFilePath(order.Raw), std::move(number));
        if (FAlbum.Hooks.IsOpticalDisc && FAlbum.Hooks.IsOpticalDisc(FAlbumFolder)) return;
        data.LastNumber = FAlbum.FLastNumber;
        // A file that holds these numbers already is left as it is, so an album in a folder that
        // cannot be written (the demo songs installed with the program, a shared folder) opens
        // without a complaint as long as its songs stay the same.
        if (FStoredNumbers && FStoredNumbers->first == data.LastNumber &&
            FStoredNumbers->second == data.Numbers)
            return;
        const std::string fileName = AlbumFilePathName();
        data.Folder = AlbumFilePath(std::filesystem::path(fileName).parent_path().string() + "/");
        if (!WriteFileSafely(fileName, EncodeAlbumFile(data)) && FAlbum.Hooks.ShowMessage)
            FAlbum.Hooks.ShowMessage("Não foi possível salvar o álbum no arquivo " + fileName);
    }

    void Publish() {
        std::vector<TAlbumItem> items;
        std::vector<std::pair<std::string, TMusicInfoPtr>> byNumber;
        items.reserve(FSongs.size());
        byNumber.reserve(FSongs.size());
        for (auto& song : FSongs) {
            auto info = std::make_shared<TMusicInfo>(
                TMusicInfo{FFolders[song.Folder], song.FileName, DisplayNumber(song.Number)});
            items.push_back({SongTitle(song.FileName), info});
            byNumber.emplace_back(std::move(song.Number), std::move(info));
        }
        std::sort(byNumber.begin(), byNumber.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        SortByTitle(items);

        if (FAlbum.Hooks.BeforeAlbumChange) FAlbum.Hooks.BeforeAlbumChange();
        FAlbum.FItems = std::move(items);
        FAlbum.FByNumber = std::move(byNumber);
        FAlbum.FAlbumFolder = FAlbumFolder;
        FAlbum.FLoaded = true;
        if (FAlbum.Hooks.AfterAlbumChange) FAlbum.Hooks.AfterAlbumChange();
        if (FAlbum.Hooks.ShowShortMessage)
            FAlbum.Hooks.ShowShortMessage(std::to_string(FAlbum.FItems.size()) + " músicas", 3000);
    }

    static void SortByTitle(std::vector<TAlbumItem>& items) {
        std::vector<std::pair<TNameOrder, size_t>> order(items.size());
        for (size_t i = 0; i < items.size(); ++i) order[i] = {NameOrder(items[i].Title), i};
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<TAlbumItem> sorted;
        sorted.reserve(items.size());
        for (const auto& [key, index] : order) sorted.push_back(std::move(items[index]));
        items = std::move(sorted);
    }

    TAlbum& FAlbum;
    const std::string FAlbumFolder;
    std::unordered_set<std::string> FExtensions;
    std::vector<std::string> FFolders;
    std::vector<TSong> FSongs;
    // The last number and the numbers of an album file that was read whole.
    std::optional<std::pair<int32_t, std::vector<std::pair<std::string, std::string>>>>
        FStoredNumbers;
};

bool BuildAlbumFromFolder(TAlbum& album, const std::string& albumFolder,
                          const std::vector<std::string>& extensions) {
    return TAlbumBuilder(album, albumFolder, extensions).Run();
}
