#include "album/AlbumBuilder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <future>
#include <string_view>
#include <unordered_map>

#include "album/AlbumFile.h"
#include "album/AlbumText.h"
#include "album/TextOrder.h"
#include "midi/unitMidiGlobals.h"
#include "platform/FileSystem.h"

namespace {

constexpr int32_t Unnumbered = -1;
constexpr int32_t NumberCount = 1000000;  // six digits
constexpr uint32_t None = UINT32_MAX;

bool IsHidden(const char* name) {
    return name[0] == '.';
}

bool IsSixDigits(std::string_view text) {
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int32_t SixDigitsValue(std::string_view text) {
    int32_t value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

// A piece of a buffer of texts kept back to back.
struct TSpan {
    uint32_t Offset = 0;
    uint32_t Length = 0;
};

std::string_view At(const std::string& pool, TSpan span) {
    return std::string_view(pool).substr(span.Offset, span.Length);
}

// What `append` appends to the pool, as a span.
template <class Append>
TSpan AppendTo(std::string& pool, const Append& append) {
    const size_t start = pool.size();
    append(pool);
    return {static_cast<uint32_t>(start), static_cast<uint32_t>(pool.size() - start)};
}

// The key that orders names without regard to letter case: FoldCase(DecodeText(raw)).
void AppendNameKey(std::string& out, std::string_view raw, std::string& scratch) {
    if (IsValidUtf8(raw)) {
        AppendFoldCase(out, raw);
        return;
    }
    scratch.clear();
    AppendDecodedText(scratch, raw);
    AppendFoldCase(out, scratch);
}

// Exact lookups of texts kept in a pool, without an allocation per text; of equal texts the first
// is found. Each slot keeps part of its text's hash, so that a probe rarely reads another text.
class TTextIndex {
  public:
    template <class KeyOf>
    void Build(uint32_t count, const KeyOf& keyOf) {
        size_t size = 16;
        while (size < 2 * size_t(count)) size *= 2;
        FSlots.assign(size, Empty);
        for (uint32_t id = 0; id < count; ++id) {
            const std::string_view key = keyOf(id);
            const size_t hash = Hash(key);
            for (size_t slot = hash & (size - 1);; slot = (slot + 1) & (size - 1)) {
                if (FSlots[slot] == Empty) {
                    FSlots[slot] = Tag(hash) | id;
                    break;
                }
                if (Matches(FSlots[slot], hash, key, keyOf)) break;
            }
        }
    }
    template <class KeyOf>
    uint32_t Find(std::string_view key, const KeyOf& keyOf) const {
        if (FSlots.empty()) return None;
        const size_t hash = Hash(key);
        for (size_t slot = hash & (FSlots.size() - 1);; slot = (slot + 1) & (FSlots.size() - 1)) {
            if (FSlots[slot] == Empty) return None;
            if (Matches(FSlots[slot], hash, key, keyOf)) return static_cast<uint32_t>(FSlots[slot]);
        }
    }

  private:
    static constexpr uint64_t Empty = UINT64_MAX;
    static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static uint64_t Tag(size_t hash) { return uint64_t(hash >> 32) << 32; }
    template <class KeyOf>
    static bool Matches(uint64_t slot, size_t hash, std::string_view key, const KeyOf& keyOf) {
        return (slot >> 32) == (hash >> 32) && keyOf(static_cast<uint32_t>(slot)) == key;
    }
    std::vector<uint64_t> FSlots;
};

// The folder's part of songs' paths (below the album folder, ending with "/" or empty) in the
// two forms AlbumFilePath chooses between, made once for all the folder's songs.
struct TStoredFolder {
    TStoredFolder() = default;
    explicit TStoredFolder(std::string_view part) : Native(part) {
        std::replace(Native.begin(), Native.end(), '/', '\\');
        Encoded = AppendWindows1252(Windows, Native);
        WindowsIsText = Encoded && IsValidUtf8(Windows);
        Ascii = Encoded && Windows.size() == Native.size();
    }
    // AlbumFilePath(folder + name). Windows-1252 when both parts have it and it cannot be read
    // back as other text: when the bytes of some part are no UTF-8, or both parts are plain
    // ASCII. The folder's part ends in ASCII, so no character runs across the two.
    void Append(std::string& out, std::string_view name) const {
        const size_t start = out.size();
        if (Encoded) {
            out += Windows;
            const size_t nameStart = out.size();
            if (AppendWindows1252(out, name)) {
                const std::string_view encoded = std::string_view(out).substr(nameStart);
                const bool nameAscii = encoded.size() == name.size();
                if (!WindowsIsText || !IsValidUtf8(encoded) || (Ascii && nameAscii)) return;
            }
            out.resize(start);
        }
        out += Native;
        out += name;
    }
    std::string Native, Windows;
    bool Encoded = false, WindowsIsText = false, Ascii = false;
};

// The six digits of a number 0..999999, as the album file holds them.
std::string_view SixDigits(int32_t number, char (&digits)[6]) {
    for (int i = 5; i >= 0; --i, number /= 10) digits[i] = static_cast<char>('0' + number % 10);
    return {digits, 6};
}

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// True when the file was last written at least SettleMs before `now`.
bool LeftAlone(const std::string& path, const timespec& now) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const auto ms = [](const timespec& t) {
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    return ms(now) - ms(info.st_mtim) >= SettleMs;
}

}  // namespace

class TAlbumBuilder {
  public:
    explicit TAlbumBuilder(const TAlbumBuildRequest& request)
        : FRequest(request), FAlbum(std::make_shared<TAlbumCatalogue>()), FNow(Now()) {}

    // Two threads share the work where it splits: the album file is read while the tree is
    // walked, and the list is put in title order while the songs are numbered and saved.
    TAlbumBuildResult Run() {
        FResult.Folder = FRequest.Folder;
        FResult.Followed = Following();
        FResult.Base = FRequest.Previous;
        FResult.Extensions = FRequest.Extensions;
        FAlbum->Root = FRequest.Folder;
        std::future<void> oldNumbers;
        if (!Following()) oldNumbers = std::async(std::launch::async, [this] { ReadAlbumFile(); });
        const bool walked = Walk();
        if (oldNumbers.valid()) oldNumbers.get();
        if (!walked) return Cancelled();
        if (FAlbum->Songs.empty()) {
            FResult.Outcome = TAlbumBuildResult::TOutcome::NoSongs;
            return std::move(FResult);
        }
        std::future<void> byTitle = std::async(std::launch::async, [this] { OrderByTitle(); });
        if (Following())
            TakePreviousNumbers();
        else
            TakeFileNumbers();
        GiveNumbers();
        FResult.LastNumber = FAlbum->LastNumber;
        if (IsCancelled()) return Cancelled();
        // Following, the album file changes with the songs only; the album itself also with
        // its folders, which the next update starts from.
        FUnchanged = Following() ? SameSongsAsPrevious() : FileUnchanged();
        if (Following() && FUnchanged && SameFoldersAsPrevious()) {
            FResult.Outcome = TAlbumBuildResult::TOutcome::Unchanged;
            FResult.Catalogue = FRequest.Previous;
            FResult.SameAs.clear();
            return std::move(FResult);
        }
        OrderForFile();
        Save();
        OrderByNumber();
        byTitle.get();
        FAlbum->Songs.shrink_to_fit();
        FAlbum->Names.shrink_to_fit();
        FAlbum->Folders.shrink_to_fit();
        FResult.Outcome = TAlbumBuildResult::TOutcome::Built;
        FResult.Catalogue = std::move(FAlbum);
        return std::move(FResult);
    }

  private:
    // One name of a folder being read.
    struct TEntry {
        TSpan Name;  // in FEntryNames
        TSpan Key;   // in FEntryKeys
        bool IsFolder;
    };
    // A number read from the album file (or taken from the album being followed).
    struct TOldNumber {
        TSpan Key;    // its path as stored (AlbumFilePath form)
        bool Stored;  // Key is in FOldBytes (as read), else in FOldKeys
        int32_t Number;
        uint32_t Song = None;  // the song that took it
    };

    bool IsCancelled() const { return FRequest.Cancel && FRequest.Cancel->load(); }
    bool Following() const { return FRequest.Previous != nullptr; }

    TAlbumBuildResult Cancelled() {
        FResult.Outcome = TAlbumBuildResult::TOutcome::Cancelled;
        return std::move(FResult);
    }

    // ---- the walk ----

    // Breadth-first: the songs of a folder come before those of its subfolders. Names are taken
    // in alphabetical order (letter case aside) so that the first numbering does not depend on the
    // order in which the file system happens to list them. Folders already walked (by device and
    // inode) are passed over, so that a link back up the tree ends the walk.
    bool Walk() {
        IndexPreviousFolders();
        std::set<std::pair<dev_t, ino_t>> seen;
        auto& folders = FAlbum->Folders;
        folders.push_back({FRequest.Folder});
        for (uint32_t index = 0; index < folders.size(); ++index) {
            if (IsCancelled()) return false;
            const std::string path = folders[index].Path;  // copy: folders grows below
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second)
                continue;
            folders[index].Device = info.st_dev;
            folders[index].Inode = info.st_ino;
            folders[index].Walked = true;
            const TCatalogueFolder* before = PreviousFolder(path);
            if (before && before->Device == info.st_dev && before->Inode == info.st_ino &&
                !IsChanged(path))
                Reuse(index, *before);
            else
                List(index, before);
            if (FRequest.Progress) FRequest.Progress({index + 1u, FAlbum->Songs.size()});
        }
        return true;
    }

    void IndexPreviousFolders() {
        if (!Following()) return;
        const auto& folders = FRequest.Previous->Folders;
        for (uint32_t i = 0; i < folders.size(); ++i)
            if (folders[i].Walked) FPreviousFolders.emplace(folders[i].Path, i);
    }

    const TCatalogueFolder* PreviousFolder(const std::string& path) const {
        const auto it = FPreviousFolders.find(path);
        return it == FPreviousFolders.end() ? nullptr : &FRequest.Previous->Folders[it->second];
    }

    bool IsChanged(const std::string& path) const {
        return FRequest.ChangedFolders.contains(path) ||
               std::any_of(FRequest.ChangedTrees.begin(), FRequest.ChangedTrees.end(),
                           [&](const std::string& tree) { return path.starts_with(tree); });
    }

    // A folder unchanged since the album being followed was built: its songs and subfolders as
    // they were.
    void Reuse(uint32_t index, const TCatalogueFolder& before) {
        const TAlbumCatalogue& previous = *FRequest.Previous;
        auto& album = *FAlbum;
        album.Folders[index].FirstSong = static_cast<uint32_t>(album.Songs.size());
        album.Folders[index].SongCount = before.SongCount;
        std::string key;
        for (uint32_t song = before.FirstSong; song < before.FirstSong + before.SongCount; ++song) {
            const std::string_view name = previous.FileName(song);
            key.clear();
            AppendNameKey(key, name, FScratch);
            AddSong(index, name, song, KeepTitleKey(key));
        }
        album.Folders[index].FirstChild = static_cast<uint32_t>(album.Folders.size());
        album.Folders[index].ChildCount = before.ChildCount;
        for (uint32_t child = before.FirstChild; child < before.FirstChild + before.ChildCount;
             ++child)
            album.Folders.push_back({previous.Folders[child].Path});
    }

    void List(uint32_t index, const TCatalogueFolder* before) {
        const std::string path = FAlbum->Folders[index].Path;
        if (FRequest.BeforeListing) FRequest.BeforeListing(path);
        ReadFolder(path);
        FEntryOrder.resize(FEntries.size());
        for (uint32_t i = 0; i < FEntryOrder.size(); ++i) FEntryOrder[i] = i;
        SortByTextKey(
            FEntryOrder, [this](uint32_t i) { return At(FEntryKeys, FEntries[i].Key); },
            [this](uint32_t a, uint32_t b) {
                return At(FEntryNames, FEntries[a].Name) < At(FEntryNames, FEntries[b].Name);
            });
        const std::unordered_map<std::string_view, uint32_t> known = KnownNames(before);
        auto& album = *FAlbum;
        const auto firstSong = static_cast<uint32_t>(album.Songs.size());
        const auto firstChild = static_cast<uint32_t>(album.Folders.size());
        for (const uint32_t i : FEntryOrder) {
            const TEntry& entry = FEntries[i];
            const std::string_view name = At(FEntryNames, entry.Name);
            if (entry.IsFolder) {
                album.Folders.push_back({path + std::string(name) + "/"});
            } else if (const auto it = known.find(name); it != known.end()) {
                AddSong(index, name, it->second, KeepTitleKey(At(FEntryKeys, entry.Key)));
            } else if (Following() && !IsComplete(path, name)) {
                FResult.Unsettled.push_back(path + std::string(name));
            } else {
                AddSong(index, name, None, KeepTitleKey(At(FEntryKeys, entry.Key)));
            }
        }
        album.Folders[index].FirstSong = firstSong;
        album.Folders[index].SongCount = static_cast<uint32_t>(album.Songs.size()) - firstSong;
        album.Folders[index].FirstChild = firstChild;
        album.Folders[index].ChildCount = static_cast<uint32_t>(album.Folders.size()) - firstChild;
    }

    // The subfolders and songs of the folder, in FEntries; none when it cannot be read.
    void ReadFolder(const std::string& path) {
        FEntries.clear();
        FEntryNames.clear();
        FEntryKeys.clear();
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return;  // unreadable folders are passed over
        while (const dirent* entry = ::readdir(dir)) {
            if (IsHidden(entry->d_name)) continue;
            bool isFolder = entry->d_type == DT_DIR;
            bool isFile = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::stat((path + entry->d_name).c_str(), &info) != 0) continue;
                isFolder = S_ISDIR(info.st_mode);
                isFile = S_ISREG(info.st_mode);
            }
            const std::string_view name(entry->d_name);
            if (!isFolder && !(isFile && HasExtension(name, FRequest.Extensions))) continue;
            FEntries.push_back(
                {AppendTo(FEntryNames, [&](std::string& out) { out += name; }),
                 AppendTo(FEntryKeys,
                          [&](std::string& out) { AppendNameKey(out, name, FScratch); }),
                 isFolder});
        }
        ::closedir(dir);
    }

    // The songs the folder had in the album being followed, by name.
    std::unordered_map<std::string_view, uint32_t> KnownNames(
        const TCatalogueFolder* before) const {
        std::unordered_map<std::string_view, uint32_t> names;
        if (!Following() || !before) return names;
        for (uint32_t song = before->FirstSong; song < before->FirstSong + before->SongCount;
             ++song)
            names.emplace(FRequest.Previous->FileName(song), song);
        return names;
    }

    bool IsComplete(const std::string& folder, std::string_view name) const {
        const std::string path = folder + std::string(name);
        return FRequest.CompleteSongs.contains(path) ||
               (!FRequest.UnfinishedSongs.contains(path) && LeftAlone(path, FNow));
    }

    // The key of a song's title, for the list's order, from its name's key: FoldCase keeps
    // every letter's length, so FoldCase(SongTitle(name)) is the name's key up to the
    // extension, with blanks for underscores.
    TSpan KeepTitleKey(std::string_view nameKey) {
        return AppendTo(FTitleKeys, [&](std::string& out) {
            const size_t start = out.size();
            out += nameKey.substr(0, TitleLength(nameKey));
            std::replace(out.begin() + std::ptrdiff_t(start), out.end(), '_', ' ');
        });
    }

    // `before`: the same song in the album being followed, None for a new one; `titleKey`: in
    // FTitleKeys.
    void AddSong(uint32_t folder, std::string_view name, uint32_t before, TSpan titleKey) {
        FAlbum->Songs.push_back({folder, static_cast<uint32_t>(FAlbum->Names.size()),
                                 static_cast<uint16_t>(name.size()), Unnumbered});
        FAlbum->Names += name;
        FTitleKey.push_back(titleKey);
        if (Following()) FResult.SameAs.push_back(before);
    }

    // ---- numbers ----
    //
    // A song and a stored number meet by the path as the album file stores it (AlbumFilePath):
    // two paths have the same stored form exactly when they are the same text (PathKey), so
    // this is the rule of the album file, without decoding every stored path. A stored path in
    // another form than this program writes (a file from an older program) is brought to it.

    std::string AlbumFilePathName() const { return FRequest.Folder + std::string(AlbumFileName); }

    // The path of a song below the album folder, as on disk: "Sub/song.kar".
    void AppendRelativePath(std::string& out, uint32_t song) const {
        out += std::string_view(FAlbum->Folder(song)).substr(FRequest.Folder.size());
        out += FAlbum->FileName(song);
    }

    std::string_view OldKey(uint32_t old) const {
        const TOldNumber& number = FOld[old];
        return At(number.Stored ? FOldBytes : FOldKeys, number.Key);
    }

    // The stored path of an album file: taken as it is when it is in this program's form.
    void AddStoredNumber(std::string_view stored, int32_t number) {
        if (IsStoredForm(stored)) {
            FOld.push_back({{static_cast<uint32_t>(stored.data() - FOldBytes.data()),
                             static_cast<uint32_t>(stored.size())},
                            true,
                            number});
            return;
        }
        FOldCanonical = false;
        const std::string key = PathKey(stored);  // this runs beside the walk: no shared scratch
        FOld.push_back(
            {AppendTo(FOldKeys, [&](std::string& out) { AppendAlbumFilePath(out, key); }), false,
             number});
    }

    // True when AlbumFilePath gives these bytes back for the path they stand for.
    static bool IsStoredForm(std::string_view stored) {
        if (stored.find('/') != std::string_view::npos) return false;
        if (!IsValidUtf8(stored)) return true;  // Windows-1252 bytes
        return std::all_of(stored.begin(), stored.end(),
                           [](char c) { return static_cast<uint8_t>(c) < 0x80; }) ||
               AlbumFilePath(stored) == stored;
    }

    // The numbers of the album file, when there is one; a file with another header or version
    // is passed over. On a damaged file, whatever was read before the damage still counts (those
    // songs keep their numbers).
    void ReadAlbumFile() {
        const std::string fileName = AlbumFilePathName();
        std::error_code error;
        if (!std::filesystem::is_regular_file(fileName, error)) return;
        TAlbumFileView view;
        try {
            FOldBytes = ReadAlbumFileBytes(fileName);
            FOldBytesRead = true;
            if (!DecodeAlbumFile(FOldBytes, view)) return;
            FFileWhole = true;
        } catch (const std::exception&) {
            FFileDamaged = true;
        }
        FFileLastNumber = view.LastNumber;
        FFileStoredLastNumber = view.LastNumber;
        FOld.reserve(view.Numbers.size());
        for (const auto& [path, number] : view.Numbers) {
            if (!IsSixDigits(number)) {
                FOldCanonical = false;
                continue;
            }
            FFileLastNumber = std::max(FFileLastNumber, SixDigitsValue(number));
            AddStoredNumber(path, SixDigitsValue(number));
        }
    }

    // The album file read, for songs found: the singer hears of a damaged one.
    void TakeFileNumbers() {
        FAlbum->LastNumber = FFileLastNumber;
        if (FFileDamaged)
            FResult.Messages.push_back(
                "O Vocalio detectou um problema com o álbum salvo no disco e a lista de "
                "músicas será refeita automaticamente.");
    }

    // Following: the numbers of the album being updated, in the order of its album file.
    void TakePreviousNumbers() {
        const TAlbumCatalogue& previous = *FRequest.Previous;
        FAlbum->LastNumber = previous.LastNumber;
        FOld.reserve(previous.Count());
        std::string relative;
        for (const uint32_t song : previous.ByFile) {
            relative.clear();
            relative += std::string_view(previous.Folder(song)).substr(previous.Root.size());
            relative += previous.FileName(song);
            FOld.push_back(
                {AppendTo(FOldKeys, [&](std::string& out) { AppendAlbumFilePath(out, relative); }),
                 false, previous.Songs[song].Number});
        }
    }

    // A song keeps the number stored for its exact path; failing that, for its path in another
    // letter case; failing that it gets a new one. No number is given twice, even when the album
    // file is damaged or two songs differ only in letter case (which Linux allows).
    void GiveNumbers() {
        const auto oldKey = [this](uint32_t old) { return OldKey(old); };
        TTextIndex exact;
        exact.Build(static_cast<uint32_t>(FOld.size()), oldKey);
        FGiven.assign(NumberCount, false);
        auto& songs = FAlbum->Songs;
        std::string stored;
        for (uint32_t song = 0; song < songs.size(); ++song) {
            stored.clear();
            AppendStoredPath(stored, song);
            if (const uint32_t old = exact.Find(stored, oldKey); old != None) Take(song, old);
        }
        FAllExact = FTaken == songs.size();
        if (!FAllExact && FTaken < FOld.size()) GiveNumbersOfOtherCase();
        int32_t& last = FAlbum->LastNumber;
        for (auto& song : songs) {
            while (song.Number == Unnumbered) {
                last = (last < 0 || last == INT32_MAX) ? 1 : last + 1;
                // "000000" is never a song's number, even when the numbers have gone round.
                const int32_t number = last % NumberCount;
                if (number != 0 && !FGiven[number]) {
                    song.Number = number;
                    FGiven[number] = true;
                }
            }
        }
    }

    // AlbumFilePath of the song's relative path, the folder's part made once per folder.
    void AppendStoredPath(std::string& out, uint32_t song) {
        const uint32_t folder = FAlbum->Songs[song].Folder;
        if (folder != FStoredFolder) {
            FStoredFolder = folder;
            FFolderPart = TStoredFolder(
                std::string_view(FAlbum->Folders[folder].Path).substr(FRequest.Folder.size()));
        }
        FFolderPart.Append(out, FAlbum->FileName(song));
    }

    bool Take(uint32_t song, uint32_t old) {
        TOldNumber& number = FOld[old];
        if (number.Song != None || FGiven[number.Number]) return false;
        number.Song = song;
        FAlbum->Songs[song].Number = number.Number;
        FGiven[number.Number] = true;
        ++FTaken;
        return true;
    }

    // The songs left without a number take one stored for their path in another letter case.
    void GiveNumbersOfOtherCase() {
        std::vector<TSpan> keys(FOld.size());
        for (uint32_t i = 0; i < FOld.size(); ++i)
            if (FOld[i].Song == None)
                keys[i] = AppendTo(
                    FOldFolded, [&](std::string& out) { AppendFoldCase(out, PathKey(OldKey(i))); });
        std::unordered_map<std::string_view, std::vector<uint32_t>> folded;
        for (uint32_t i = 0; i < FOld.size(); ++i)
            if (FOld[i].Song == None) folded[At(FOldFolded, keys[i])].push_back(i);
        auto& songs = FAlbum->Songs;
        std::string key;
        for (uint32_t song = 0; song < songs.size(); ++song) {
            if (songs[song].Number != Unnumbered) continue;
            key.clear();
            FScratch.clear();
            AppendRelativePath(FScratch, song);
            AppendFoldCase(key, PathKey(FScratch));
            const auto it = folded.find(key);
            if (it == folded.end()) continue;
            for (const uint32_t old : it->second)
                if (Take(song, old)) break;
        }
    }

    // Following: true when the album's songs and numbers stay as they were.
    bool SameSongsAsPrevious() const {
        const TAlbumCatalogue& previous = *FRequest.Previous;
        const TAlbumCatalogue& album = *FAlbum;
        if (album.Count() != previous.Count() || album.LastNumber != previous.LastNumber)
            return false;
        for (uint32_t song = 0; song < album.Count(); ++song)
            if (album.Songs[song].Number != previous.Songs[song].Number ||
                album.FileName(song) != previous.FileName(song) ||
                album.Folder(song) != previous.Folder(song))
                return false;
        return true;
    }

    bool SameFoldersAsPrevious() const {
        const auto& before = FRequest.Previous->Folders;
        const auto& now = FAlbum->Folders;
        return std::equal(now.begin(), now.end(), before.begin(), before.end(),
                          [](const TCatalogueFolder& a, const TCatalogueFolder& b) {
                              return a.Path == b.Path && a.Walked == b.Walked &&
                                     a.Device == b.Device && a.Inode == b.Inode &&
                                     a.ChildCount == b.ChildCount && a.FirstChild == b.FirstChild;
                          });
    }

    // ---- the album file ----

    std::string FileFolder() const {
        return AlbumFilePath(std::filesystem::path(AlbumFilePathName()).parent_path().string() +
                             "/");
    }

    // True when the album file read holds exactly these songs and numbers: each song took the
    // number stored for its own path, in this program's form, nothing else is stored, and the
    // last number given is the same. Such a file is left as it is, whatever folder it names (an
    // album made elsewhere, in a folder this user may not write, opens without a complaint).
    bool FileUnchanged() const {
        return !Following() && FFileWhole && FOldCanonical && FAllExact &&
               FOld.size() == FAlbum->Count() && FFileStoredLastNumber == FAlbum->LastNumber;
    }

    // Order of the album file: paths letter case aside, then byte order.
    bool FileLess(uint32_t a, uint32_t b) {
        const std::string_view keyA = At(FFoldedKeys, FFolded[a]),
                               keyB = At(FFoldedKeys, FFolded[b]);
        if (keyA != keyB) return keyA < keyB;
        FRawA.clear();
        FRawB.clear();
        AppendRelativePath(FRawA, a);
        AppendRelativePath(FRawB, b);
        return FRawA < FRawB;
    }

    // The songs in the album file's order. An album file left as it is keeps its own. Otherwise
    // the songs that kept their numbers are usually in that order already (the file they came
    // from was written in it): only the others are sorted and merged in, and the whole is
    // checked; failing that, everything is sorted.
    void OrderForFile() {
        auto& order = FAlbum->ByFile;
        std::vector<uint32_t> kept, others;
        for (const TOldNumber& old : FOld)
            if (old.Song != None) kept.push_back(old.Song);
        if (FUnchanged) {
            order = std::move(kept);
            return;
        }
        MakeFoldedKeys();
        std::vector<bool> isKept(FAlbum->Count(), false);
        for (const uint32_t song : kept) isKept[song] = true;
        for (uint32_t song = 0; song < FAlbum->Count(); ++song)
            if (!isKept[song]) others.push_back(song);
        SortForFile(others);
        order.resize(FAlbum->Count());
        std::merge(kept.begin(), kept.end(), others.begin(), others.end(), order.begin(),
                   [this](uint32_t a, uint32_t b) { return FileLess(a, b); });
        for (size_t i = 1; i < order.size(); ++i) {
            if (!FileLess(order[i - 1], order[i])) {
                SortForFile(order);
                return;
            }
        }
    }

    // FoldCase(PathKey(relative path)) of every song, the folder's part once per folder.
    void MakeFoldedKeys() {
        const auto& songs = FAlbum->Songs;
        FFolded.resize(songs.size());
        FFoldedKeys.reserve(FAlbum->Names.size() + songs.size() * 24);
        uint32_t keyFolder = None;
        bool folderIsText = false;
        std::string folderFolded;
        for (uint32_t song = 0; song < songs.size(); ++song) {
            if (songs[song].Folder != keyFolder) {
                keyFolder = songs[song].Folder;
                const std::string_view relative = std::string_view(FAlbum->Folders[keyFolder].Path)
                                                      .substr(FRequest.Folder.size());
                folderIsText = IsValidUtf8(relative);
                folderFolded = FoldCase(PathKey(relative));
            }
            const std::string_view name = FAlbum->FileName(song);
            FFolded[song] = AppendTo(FFoldedKeys, [&](std::string& out) {
                if (folderIsText && IsValidUtf8(name)) {
                    out += folderFolded;
                    const size_t start = out.size();
                    AppendFoldCase(out, name);
                    std::replace(out.begin() + std::ptrdiff_t(start), out.end(), '\\', '/');
                    return;
                }
                FScratch.clear();
                AppendRelativePath(FScratch, song);
                AppendFoldCase(out, PathKey(FScratch));
            });
        }
    }

    void SortForFile(std::vector<uint32_t>& songs) {
        SortByTextKey(
            songs, [this](uint32_t song) { return At(FFoldedKeys, FFolded[song]); },
            [this](uint32_t a, uint32_t b) { return FileLess(a, b); });
    }

    // Written only when its bytes change: a rebuild that finds the album as it was leaves the
    // file alone.
    void Save() {
        if (!FRequest.Save || FUnchanged) return;
        const std::string fileName = AlbumFilePathName();
        const TAlbumCatalogue& album = *FAlbum;
        TAlbumFileEncoder encoder(album.LastNumber, FileFolder(),
                                  static_cast<int32_t>(album.Count()),
                                  album.Names.size() + album.Count() * 40 + 256);
        char digits[6];
        std::string stored;
        for (const uint32_t song : album.ByFile) {
            stored.clear();
            AppendStoredPath(stored, song);
            encoder.Add(stored, SixDigits(album.Songs[song].Number, digits));
        }
        const std::string bytes = encoder.Finish();
        if (FOldBytesRead && bytes == FOldBytes) return;
        if (WriteFileSafely(fileName, bytes))
            FResult.FileWritten = true;
        else
            FResult.Messages.push_back("Não foi possível salvar o álbum no arquivo " + fileName);
    }

    // ---- the list's orders ----

    // By title, letter case aside, then the title's bytes, then the order of the walk.
    void OrderByTitle() {
        const TAlbumCatalogue& album = *FAlbum;
        auto& order = FAlbum->ByTitle;
        order.resize(album.Count());
        for (uint32_t song = 0; song < order.size(); ++song) order[song] = song;
        SortByTextKey(
            order, [&](uint32_t song) { return At(FTitleKeys, FTitleKey[song]); },
            [&](uint32_t a, uint32_t b) {  // titles alike but for letter case: rare
                const std::string titleA = album.Title(a), titleB = album.Title(b);
                return titleA != titleB ? titleA < titleB : a < b;
            });
    }

    void OrderByNumber() {
        auto& order = FAlbum->ByNumber;
        order.resize(FAlbum->Count());
        for (uint32_t song = 0; song < order.size(); ++song) order[song] = song;
        const auto& songs = FAlbum->Songs;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return songs[a].Number < songs[b].Number; });
    }

    const TAlbumBuildRequest& FRequest;
    std::shared_ptr<TAlbumCatalogue> FAlbum;
    const timespec FNow;
    TAlbumBuildResult FResult;
    std::unordered_map<std::string_view, uint32_t> FPreviousFolders;
    std::string FScratch;

    std::vector<TEntry> FEntries;
    std::vector<uint32_t> FEntryOrder;
    std::string FEntryNames, FEntryKeys;
    std::string FTitleKeys;        // the songs' titles, letter case aside
    std::vector<TSpan> FTitleKey;  // per song, in FTitleKeys

    // The album file as read.
    std::string FOldBytes;
    bool FOldBytesRead = false;
    bool FFileWhole = false;
    bool FFileDamaged = false;
    int32_t FFileLastNumber = 0, FFileStoredLastNumber = 0;
    bool FOldCanonical = true;  // every stored path and number in this program's form

    std::vector<TOldNumber> FOld;
    std::string FOldKeys, FOldFolded;
    size_t FTaken = 0;
    bool FAllExact = false;   // every song took the number stored for its own path
    bool FUnchanged = false;  // the album file holds these songs already
    std::vector<bool> FGiven;

    uint32_t FStoredFolder = None;  // the folder of FFolderPart
    TStoredFolder FFolderPart;
    std::string FFoldedKeys;     // the songs' paths, letter case aside
    std::vector<TSpan> FFolded;  // per song, in FFoldedKeys
    std::string FRawA, FRawB;
};

TAlbumBuildResult BuildAlbumCatalogue(const TAlbumBuildRequest& request) {
    try {
        return TAlbumBuilder(request).Run();
    } catch (const std::exception&) {  // out of memory, or no thread to be had
        TAlbumBuildResult result;
        result.Outcome = TAlbumBuildResult::TOutcome::Failed;
        result.Followed = request.Previous != nullptr;
        result.Base = request.Previous;
        result.Folder = request.Folder;
        result.Messages.push_back("Não foi possível montar o álbum da pasta " + request.Folder +
                                  ": memória insuficiente.");
        return result;
    }
}
