// The album file "vocalio.alb": the values it holds, their bytes, and the form of the paths in it.
// The file maps each song's path relative to the album folder to its number, so that numbers
// survive rebuilds. Qt-free.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A read error in an album file; the text says where.
class EAlbumFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The values an album file holds, in file order.
struct TAlbumFileData {
    int32_t LastNumber = 0;
    std::string Folder;
    std::vector<std::pair<std::string, std::string>> Numbers;  // relative path, 6-digit number
};

inline constexpr std::string_view AlbumFileName = "vocalio.alb";
inline constexpr std::string_view AlbumFileHeader =
    " *** Album do VOCALIO: Arquivo gerado automaticamente. NAO EDITAR! *** ";
inline constexpr std::string_view AlbumFileVersion = "V100";

// A path as the album file stores it: "\" after every folder name, and Windows-1252 wherever every
// character has a byte there, so that an installation on Windows sharing the album folder finds
// the same names; otherwise the path's own bytes (UTF-8). Reading takes either form.
std::string AlbumFilePath(std::string_view nativePath);
// A relative path as text (UTF-8), with "/" between folders whichever system wrote it: the key
// that matches a stored path with a song found on disk.
std::string PathKey(std::string_view raw);

// The album file's bytes. Encode never fails; Decode returns false for a file with another
// header or version (nothing more is read) and throws EAlbumFile on damage, leaving in `data`
// whatever was read before it.
std::string EncodeAlbumFile(const TAlbumFileData& data);
bool DecodeAlbumFile(std::string_view bytes, TAlbumFileData& data);
// The whole file; EAlbumFile when it cannot be read or is too large to be an album file.
std::string ReadAlbumFileBytes(const std::string& fileName);
