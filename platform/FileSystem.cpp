#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

namespace {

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
