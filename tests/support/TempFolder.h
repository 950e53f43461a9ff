#pragma once

#include <filesystem>
#include <string>

// A fresh folder of its own under the system's temporary folder, for one test's files; it goes,
// with all it holds, when this object does. Tests never write beside a user's files.
class TTempFolder {
  public:
    // Makes <parent>/<prefix>-XXXXXX; throws std::runtime_error when it cannot. A folder that
    // will hold a socket names a short parent: a socket's path has room for 107 bytes only.
    explicit TTempFolder(const std::string& prefix, const std::filesystem::path& parent =
                                                        std::filesystem::temp_directory_path());
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return Folder; }
    // The path followed by '/', for tests that put a file name right after it.
    std::string PathWithSlash() const { return Folder.string() + '/'; }

  private:
    std::filesystem::path Folder;
};
