// Texts of the album: six-digit song numbers, titles and extensions of song files, and the case
// folding that compares names without regard to letter case. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "000042" for 42: the last 6 characters of "000000" followed by the text.
std::string PadNumber6(std::string_view text);
std::string PadNumber6(int32_t number);
// The number as shown: "000042" -> "0042", "012345" -> "12345", "123456" -> "123456".
std::string DisplayNumber(std::string_view sixDigits);
// "My_Song.kar" -> "My Song": the name up to its extension, underscores as blanks.
std::string SongTitle(std::string_view fileName);
// The length of the title in a decoded file name (or in its FoldCase): up to the first
// occurrence of its extension, letter case aside.
size_t TitleLength(std::string_view name);
// The upper-cased extension with its dot ("song.kar" -> ".KAR"); empty when there is none.
std::string UpperExtension(std::string_view fileName);
// True when the name's extension, letter case aside, is one of `upperExtensions` (".KAR").
bool HasExtension(std::string_view fileName, const std::vector<std::string>& upperExtensions);
// The text with the ASCII letters upper-cased.
std::string AsciiUpper(std::string_view text);
// A key that compares names without regard to letter case (Latin, Greek and Cyrillic letters).
std::string FoldCase(std::string_view utf8);
void AppendFoldCase(std::string& out, std::string_view utf8);
