#include "album/AlbumText.h"

#include <algorithm>

#include "midi/unitMidiGlobals.h"

namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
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

}  // namespace

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiUpper(c); });
    return out;
}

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
        AppendUtf8(out, LowerCodePoint(CodePointAt(utf8, i, length)));
        i += length;
    }
    return out;
}
