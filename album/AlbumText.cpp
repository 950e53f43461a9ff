/*
 * Turns song file names and numbers into the texts the album shows and compares: six-digit numbers
 * padded and shortened for display, titles cut at their extension, extension tests that ignore
 * ASCII case, and a case-folded key. Folding works byte by byte on UTF-8, lowering ASCII directly
 * and decoding longer sequences through CodePointAt, LowerCodePoint and AppendUtf8, writing back
 * into a buffer sized to the input. Bytes that do not start a complete sequence are copied
 * unchanged.
 */
#include "album/AlbumText.h"

#include <algorithm>

#include "midi/unitMidiGlobals.h"

namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Maps a capital to its small letter by a fixed offset or by parity within the listed blocks; any
// other code point comes back unchanged, e.g. U+00C9 gives U+00E9 by adding 0x20, and the odd
// U+0139 gives U+013A.
char32_t LowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 0x20;         // Latin-1 capitals, but the multiplication sign
    if (c >= 0x100 && c <= 0x137) return c | 1;  // Latin Extended-A pairs: even capital, odd small
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    // The one capital here whose small letter lies back in Latin-1 rather than beside it.
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    // The first sixteen capitals have their small letters 0x50 above, the next thirty-two 0x20
    // above.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

// The length of a UTF-8 sequence by its lead byte (not checked further).
size_t Utf8LengthFromLead(uint8_t lead) {
    // Bytes 0x80 to 0xBF, which cannot lead, also give 2 here; AppendFoldCase rejects them before
    // it uses the length.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

// Bytes of multi-byte UTF-8 are all 0x80 or above and pass through unchanged.
std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiUpper(c); });
    return out;
}

// A longer text keeps only its last six characters: "1234567" gives "234567"; an empty text gives
// "000000".
std::string PadNumber6(std::string_view text) {
    const std::string padded = "000000" + std::string(text);
    return padded.substr(padded.size() - 6);
}

std::string PadNumber6(int32_t number) {
    return PadNumber6(std::to_string(number));
}

// At most two leading zeros go, so a six-digit number keeps at least four digits; the longer
// prefix is tested first so "000042" loses two, not one.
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

// Only the name's side is upper-cased while comparing, so the wanted extensions must already be
// upper case and carry their dot; a name without a dot never matches.
bool HasExtension(std::string_view fileName, const std::vector<std::string>& upperExtensions) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = fileName.substr(dot);
    return std::any_of(upperExtensions.begin(), upperExtensions.end(), [&](const auto& wanted) {
        return wanted.size() == extension.size() &&
               std::equal(extension.begin(), extension.end(), wanted.begin(),
                          [](char a, char b) { return AsciiUpper(a) == b; });
    });
}

// The extension is the text from the last dot, but the cut is at its first case-blind occurrence:
// "a.kar.KAR" gives 1, since ".kar" matches ".KAR" at index 1.
size_t TitleLength(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return name.size();
    const std::string_view extension = name.substr(dot);
    const auto same = [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); };
    return static_cast<size_t>(
        std::search(name.begin(), name.end(), extension.begin(), extension.end(), same) -
        name.begin());
}

std::string SongTitle(std::string_view fileName) {
    // The title is measured and cut in the decoded text, and underscores become blanks only after
    // the cut.
    std::string title = DecodeText(fileName);
    title.resize(TitleLength(title));
    std::replace(title.begin(), title.end(), '_', ' ');
    return title;
}

std::string FoldCase(std::string_view utf8) {
    std::string out;
    AppendFoldCase(out, utf8);
    return out;
}

void AppendFoldCase(std::string& out, std::string_view utf8) {
    // Written in place: a folded letter takes as many bytes as the letter, but where the text
    // is no well-formed UTF-8.
    size_t to = out.size();
    // Room for the input's length; the loop writes through `to`, and the final resize trims
    // whatever it did not use.
    out.resize(to + utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        if (lead < 0x80) {
            out[to++] = static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
            ++i;
            continue;
        }
        const size_t length = Utf8LengthFromLead(lead);
        // A stray continuation byte, or a sequence cut short by the end of the text, is copied as
        // one byte and the scan resumes at the next.
        if (lead < 0xC0 || i + length > utf8.size()) {  // not UTF-8 here: keep the byte
            out[to++] = utf8[i++];
            continue;
        }
        const char32_t lower = LowerCodePoint(CodePointAt(utf8, i, length));
        if (lower >= 0x80 && lower < 0x800) {  // two bytes, as every letter that folds
            out[to++] = static_cast<char>(0xC0 | (lower >> 6));
            out[to++] = static_cast<char>(0x80 | (lower & 0x3F));
        } else {  // never more bytes than were read
            std::string bytes;
            AppendUtf8(bytes, lower);
            std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(to));
            to += bytes.size();
        }
        i += length;
    }
    out.resize(to);
}
