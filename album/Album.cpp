#include "album/Album.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "midi/unitMidiGlobals.h"

namespace {

// ---- text ------------------------------------------------------------------------------------

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiUpper(c); });
    return out;
}

char32_t LowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 0x20;         // Latin-1 capitals, but the multiplication sign
    if (c >= 0x100 && c <= 0x137) return c | 1;  // Latin Extended-A pairs: even capital, odd small
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

// The length of a UTF-8 sequence by its lead byte (not checked further).
size_t Utf8LengthFromLead(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// A relative path as text, with "/" between folders whichever system wrote it.
std::string PathKey(std::string_view raw) {
    std::string text = DecodeText(raw);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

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

bool IsSixDigits(std::string_view text) {
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Format(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    const auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// ---- album file ------------------------------------------------------------------------------

enum TFilerTag : uint8_t {
    TagListEnd = 0x00,
    TagListBegin = 0x01,
    TagInt8 = 0x02,
    TagInt16 = 0x03,
    TagInt32 = 0x04,
    TagString = 0x06,
    TagLongString = 0x0C,
};

class TFilerWriter {
  public:
    void Tag(TFilerTag tag) { Bytes += static_cast<char>(tag); }
    void Integer(int32_t value) {
        if (value >= -128 && value <= 127) {
            Tag(TagInt8);
            Little(value, 1);
        } else if (value >= -32768 && value <= 32767) {
            Tag(TagInt16);
            Little(value, 2);
        } else {
            Tag(TagInt32);
            Little(value, 4);
        }
    }
    void String(std::string_view text) {
        if (text.size() <= 255) {
            Tag(TagString);
            Little(static_cast<int32_t>(text.size()), 1);
        } else {
            Tag(TagLongString);
            Little(static_cast<int32_t>(text.size()), 4);
        }
        Bytes += text;
    }
    std::string Bytes;

  private:
    void Little(int32_t value, int count) {
        const auto bits = static_cast<uint32_t>(value);
        for (int i = 0; i < count; ++i) Bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
};

class TFilerReader {
  public:
    explicit TFilerReader(std::string_view bytes) : FBytes(bytes) {}

    void Expect(TFilerTag tag, const char* what) {
        if (Next() != tag) Fail(what);
    }
    int32_t Integer() {
        switch (Next()) {
            case TagInt8:
                return static_cast<int8_t>(Little(1));
            case TagInt16:
                return static_cast<int16_t>(Little(2));
            case TagInt32:
                return static_cast<int32_t>(Little(4));
            default:
                Fail("an integer");
        }
    }
    std::string String() {
        uint32_t length = 0;
        switch (Next()) {
            case TagString:
                length = Little(1);
                break;
            case TagLongString:
                length = Little(4);
                break;
            default:
                Fail("a string");
        }
        // Checked before anything is allocated: a damaged length must not ask for gigabytes.
        if (length > FBytes.size() - FPos) Fail("the bytes of a string");
        std::string text(FBytes.substr(FPos, length));
        FPos += length;
        return text;
    }
    size_t Remaining() const { return FBytes.size() - FPos; }

  private:
    uint8_t Next() {
        if (FPos >= FBytes.size()) Fail("a value");
        return static_cast<uint8_t>(FBytes[FPos++]);
    }
    uint32_t Little(int count) {
        if (FBytes.size() - FPos < static_cast<size_t>(count)) Fail("the bytes of a value");
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(FBytes[FPos++])) << (8 * i);
        return value;
    }
    [[noreturn]] void Fail(const char* what) const {
        throw EAlbumFile("Album file damaged: " + std::string(what) + " expected at byte " +
                         std::to_string(FPos));
    }
    std::string_view FBytes;
    size_t FPos = 0;
};

// ---- file system -----------------------------------------------------------------------------

// Album files larger than this are not album files (a million songs take some 60 MB).
constexpr std::uintmax_t MaxAlbumFileSize = 512u << 20;

std::string ReadAlbumBytes(const std::string& fileName) {
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    if (error) throw EAlbumFile("Cannot read " + fileName + ": " + error.message());
    if (size > MaxAlbumFileSize) throw EAlbumFile("Album file too large: " + fileName);
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw EAlbumFile("Cannot read " + fileName);
    return bytes;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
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

}  // namespace

// ---- text helpers ----------------------------------------------------------------------------

std::string PadNumber6(std::string_view text) {
    const std::string padded = "000000" + std::string(text);
    return padded.substr(padded.size() - 6);
}

std::string PadNumber6(int32_t number) {
    return PadNumber6(std::to_string(number));
}

std::string DisplayNumber(std::string_view sixDigits) {
    if (sixDigits.starts_with("00")) return std::string(sixDigits.substr(2));
    if (sixDigits.starts_with("0")) return std::string(sixDigits.substr(1));
    return std::string(sixDigits);
}

std::string UpperExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    return AsciiUpper(fileName.substr(dot));
}

std::string SongTitle(std::string_view fileName) {
    const std::string name = DecodeText(fileName);
    const std::string extension = UpperExtension(name);
    std::string title = name;
    if (!extension.empty()) title = name.substr(0, AsciiUpper(name).find(extension));
    std::replace(title.begin(), title.end(), '_', ' ');
    return title;
}

std::string FoldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t length = Utf8LengthFromLead(lead);
        if (lead < 0x80) {
            out += static_cast<char>(LowerCodePoint(lead));
            ++i;
            continue;
        }
        if (lead < 0xC0 || i + length > utf8.size()) {  // not UTF-8 here: keep the byte
            out += utf8[i++];
            continue;
        }
        char32_t c = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        AppendUtf8(out, LowerCodePoint(c));
        i += length;
    }
    return out;
}

// ---- album file ------------------------------------------------------------------------------

std::string AlbumFilePath(std::string_view nativePath) {
    std::string path(nativePath);
    std::replace(path.begin(), path.end(), '/', '\\');
    // Windows-1252 bytes that happen to be valid UTF-8 would read back as other text.
    const std::optional<std::string> windows = EncodeWindows1252(path);
    return windows && DecodeText(*windows) == path ? *windows : path;
}

std::string EncodeAlbumFile(const TAlbumFileData& data) {
    TFilerWriter writer;
    writer.Tag(TagListBegin);
    writer.String(AlbumFileHeader);
    writer.String(AlbumFileVersion);
    writer.Integer(data.LastNumber);
    writer.String(data.Folder);
    writer.Integer(static_cast<int32_t>(data.Numbers.size()));
    for (const auto& [path, number] : data.Numbers) {
        writer.String(path);
        writer.String(number);
    }
    writer.Tag(TagListEnd);
    return std::move(writer.Bytes);
}

bool DecodeAlbumFile(std::string_view bytes, TAlbumFileData& data) {
    TFilerReader reader(bytes);
    reader.Expect(TagListBegin, "the list begin");
    if (reader.String() != AlbumFileHeader) return false;
    if (reader.String() != AlbumFileVersion) return false;
    data.LastNumber = reader.Integer();
    data.Folder = reader.String();
    const int32_t count = reader.Integer();
    if (count < 0) throw EAlbumFile("Album file damaged: negative number of songs");
    // A pair takes at least 4 bytes: never reserve more than the file can hold.
    data.Numbers.reserve(std::min<size_t>(static_cast<size_t>(count), reader.Remaining() / 4));
    for (int32_t i = 0; i < count; ++i) {
        std::string path = reader.String();
        std::string number = reader.String();
        data.Numbers.emplace_back(std::move(path), std::move(number));
    }
    reader.Expect(TagListEnd, "the list end");
    return true;
}

namespace {

// The file a path names, links followed (a relative target lies in the link's folder); none
// when the links go round in a loop.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path path) {
    constexpr int MaxLinks = 40;
    std::error_code error;
    for (int link = 0; link < MaxLinks; ++link) {
        if (!std::filesystem::is_symlink(path, error)) return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;
}

bool IsPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

enum class TReplaceResult { Replaced, Failed, NotAllowed };

// Writes a new file beside the target and renames it over the target. NotAllowed when the folder
// refuses the new file or the rename, or when the new file cannot take the old one's owner.
TReplaceResult ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                           const struct stat* old) {
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string name = folder + "/." + target.filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return IsPermissionError(errno) ? TReplaceResult::NotAllowed : TReplaceResult::Failed;
    const auto discard = [&](TReplaceResult result) {
        ::unlink(name.c_str());
        return result;
    };

    // mkstemp makes the file private: it takes the old file's permissions (or the usual ones)
    // and owner.
    if (::fchmod(fd, old ? (old->st_mode & 07777) : 0644) != 0) {
        ::close(fd);
        return discard(TReplaceResult::Failed);
    }
    if (old && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        ::close(fd);
        return discard(TReplaceResult::NotAllowed);
    }
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) return discard(TReplaceResult::Failed);
    if (::rename(name.c_str(), target.c_str()) != 0)
        return discard(IsPermissionError(errno) ? TReplaceResult::NotAllowed
                                                : TReplaceResult::Failed);
    // The rename itself must reach the disk too; failing that only weakens crash safety.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return TReplaceResult::Replaced;
}

// Truncates the file and writes the whole content into it; every step is checked.
bool WriteInPlace(const std::filesystem::path& target, std::string_view bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

}  // namespace

bool WriteFileSafely(const std::string& path, std::string_view bytes) {
    const std::optional<std::filesystem::path> target = FollowLinks(path);
    if (!target) return false;
    struct stat old {};
    const bool exists = ::stat(target->c_str(), &old) == 0;
    // Other names of the file (hard links) would keep the old content after a rename.
    if (exists && old.st_nlink > 1) return WriteInPlace(*target, bytes);
    switch (ReplaceFile(*target, bytes, exists ? &old : nullptr)) {
        case TReplaceResult::Replaced:
            return true;
        case TReplaceResult::NotAllowed:
            return WriteInPlace(*target, bytes);
        case TReplaceResult::Failed:
            break;
    }
    return false;
}

bool IsOpticalDiscFolder(const std::string& folder) {
    constexpr long Iso9660Magic = 0x9660;
    constexpr long UdfMagic = 0x15013346;
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    const auto type = static_cast<long>(info.f_type);
    return type == Iso9660Magic || type == UdfMagic;
}

bool IsFileSystemRoot(const std::string& folder) {
    struct stat self {
    }, parent{};
    if (::stat(folder.c_str(), &self) != 0) return false;
    if (::stat((std::filesystem::path(folder) / "..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// ---- the build -------------------------------------------------------------------------------

// One build: walks the tree, then numbers what it found, then hands the result to the album.
class TAlbumBuilder {
  public:
    TAlbumBuilder(TAlbum& album, const std::string& albumFolder,
                  const std::vector<std::string>& extensions)
        : FAlbum(album), FAlbumFolder(albumFolder) {
        for (const auto& extension : extensions) FExtensions.insert(AsciiUpper(extension));
    }

    bool Run() {
        FAlbum.FLastNumber = 0;
        FAlbum.FAlbumFolder = FAlbumFolder;
        Walk();
        if (FSongs.empty()) return false;
        FAlbum.FOldNumbers.clear();
        FAlbum.FNewNumbers.clear();
        LoadOldNumbers();
        GiveNumbers();
        FAlbum.FOldNumbers.clear();
        FAlbum.FOldNumbers.shrink_to_fit();
        SaveNewNumbers();
        FAlbum.FNewNumbers.clear();
        FAlbum.FNewNumbers.shrink_to_fit();
        Publish();
        return true;
    }

  private:
    struct TSong {
        size_t Folder;  // index into FFolders
        std::string FileName;
        std::string Number;  // six digits, once numbered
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

    void LoadOldNumbers() {
        const std::string fileName = FAlbumFolder + std::string(AlbumFileName);
        std::error_code error;
        if (!std::filesystem::is_regular_file(fileName, error)) return;
        try {
            FAlbum.LoadAlbumFile(fileName);
        } catch (const std::exception&) {
            if (FAlbum.Hooks.ShowMessage)
                FAlbum.Hooks.ShowMessage(
                    "O Vocalio detectou um problema com o álbum salvo no disco e a lista de "
                    "músicas será refeita automaticamente.");
        }
    }

    // A song keeps the number stored for its exact path; failing that, for its path in another
    // letter case; failing that it gets a new one. No number is given twice, even when the album
    // file is damaged or two songs differ only in letter case (which Linux allows).
    void GiveNumbers() {
        std::unordered_map<std::string, size_t> exact;
        std::unordered_map<std::string, std::vector<size_t>> folded;
        auto& old = FAlbum.FOldNumbers;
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
        FAlbum.FNewNumbers.reserve(sorted.size());
        for (auto& [order, number] : sorted)
            FAlbum.FNewNumbers.emplace_back(AlbumFilePath(order.Raw), std::move(number));
        if (FAlbum.Hooks.IsOpticalDisc && FAlbum.Hooks.IsOpticalDisc(FAlbumFolder)) return;
        FAlbum.SaveAlbumFile(FAlbumFolder + std::string(AlbumFileName));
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
};

// ---- TAlbum ----------------------------------------------------------------------------------

bool TAlbum::BuildFromFolder(const std::string& folder,
                             const std::vector<std::string>& extensions) {
    if (folder.empty()) return false;  // no album folder chosen yet: not the current folder
    std::error_code error;
    std::string albumFolder = std::filesystem::absolute(folder, error).string();
    if (error) return false;
    if (!albumFolder.ends_with('/')) albumFolder += '/';
    // Window messages run during the scan: a second build started from one of them would share
    // this build's working lists, so it is refused.
    if (FBuilding) return false;
    FBuilding = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FBuilding};
    return TAlbumBuilder(*this, albumFolder, extensions).Run();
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

void TAlbum::LoadAlbumFile(const std::string& fileName) {
    TAlbumFileData data;
    // Whatever was read before damage still counts: those songs keep their numbers.
    auto keep = [&] {
        FLastNumber = data.LastNumber;
        for (auto& [path, number] : data.Numbers) {
            if (!IsSixDigits(number)) continue;
            FLastNumber = std::max(FLastNumber, std::stoi(number));
            FOldNumbers.push_back({PathKey(path), std::move(number)});
        }
    };
    try {
        if (DecodeAlbumFile(ReadAlbumBytes(fileName), data)) keep();
    } catch (...) {
        keep();
        throw;
    }
}

void TAlbum::SaveAlbumFile(const std::string& fileName) {
    TAlbumFileData data;
    data.LastNumber = FLastNumber;
    data.Folder = AlbumFilePath(std::filesystem::path(fileName).parent_path().string() + "/");
    data.Numbers = FNewNumbers;
    if (!WriteFileSafely(fileName, EncodeAlbumFile(data)) && Hooks.ShowMessage)
        Hooks.ShowMessage(Format("Não foi possível salvar o álbum no arquivo %s", fileName));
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
