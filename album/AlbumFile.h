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
// The same values as views into the file's bytes, which must outlive them.
struct TAlbumFileView {
    int32_t LastNumber = 0;
    std::string_view Folder;
    std::vector<std::pair<std::string_view, std::string_view>> Numbers;
};

inline constexpr std::string_view AlbumFileName = "vocalio.alb";
inline constexpr std::string_view AlbumFileHeader =
    " *** Album do VOCALIO: Arquivo gerado automaticamente. NAO EDITAR! *** ";
inline constexpr std::string_view AlbumFileVersion = "V100";

// A path as the album file stores it: "\" after every folder name, and Windows-1252 wherever every
// character has a byte there, so that an installation on Windows sharing the album folder finds
// the same names; otherwise the path's own bytes (UTF-8). Reading takes either form.
std::string AlbumFilePath(std::string_view nativePath);
void AppendAlbumFilePath(std::string& out, std::string_view nativePath);
// A relative path as text (UTF-8), with "/" between folders whichever system wrote it: the key
// that matches a stored path with a song found on disk.
std::string PathKey(std::string_view raw);
void AppendPathKey(std::string& out, std::string_view raw);

// The album file's bytes. Encode never fails; Decode returns false for a file with another
// header or version (nothing more is read) and throws EAlbumFile on damage, leaving in `data`
// whatever was read before it.
std::string EncodeAlbumFile(const TAlbumFileData& data);
bool DecodeAlbumFile(std::string_view bytes, TAlbumFileData& data);
bool DecodeAlbumFile(std::string_view bytes, TAlbumFileView& view);

// An album file's bytes written pair by pair, for albums too large to copy into TAlbumFileData.
class TAlbumFileEncoder {
  public:
    // `count` pairs follow; `sizeHint` is the expected size of the file, when known.
    TAlbumFileEncoder(int32_t lastNumber, std::string_view folder, int32_t count,
                      size_t sizeHint = 0);
    void Add(std::string_view path, std::string_view number);
    // The bytes, with the list end after the pairs added.
    std::string Finish();

  private:
    void Tag(uint8_t tag);
    void Integer(int32_t value);
    void String(std::string_view text);
    void Little(int32_t value, int count);
    std::string FBytes;
};
// The whole file; EAlbumFile when it cannot be read or is too large to be an album file.
std::string ReadAlbumFileBytes(const std::string& fileName);
