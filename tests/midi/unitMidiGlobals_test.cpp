#include "midi/unitMidiGlobals.h"

#include <gtest/gtest.h>

TEST(DecodeText, KeepsValidUtf8AndReadsAnythingElseAsWindows1252) {
    struct Case {
        std::string bytes, utf8;
    };
    const Case cases[] = {
        {"Peixe Vivo", "Peixe Vivo"},
        {"Can\xC3\xA7\xC3\xA3o", "Can\xC3\xA7\xC3\xA3o"},              // UTF-8 "Canção"
        {"Can\xE7\xE3o", "Can\xC3\xA7\xC3\xA3o"},                      // Windows-1252 "Canção"
        {"\x80 \x93x\x94", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},  // euro, curly quotes
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                  // overlong UTF-8 is not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor is a surrogate
        {"\xC3", "\xC3\x83"},                              // nor a cut sequence
        {"\x81", "\xC2\x81"},                              // undefined byte: C1 control
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes), c.utf8) << c.bytes;
}

TEST(EncodeWindows1252, GivesTheBytesThatDecodeTextReadsBackOrNone) {
    struct Case {
        std::string utf8;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Peixe Vivo", "Peixe Vivo"},
        {"Can\xC3\xA7\xC3\xA3o", "Can\xE7\xE3o"},                      // "Canção"
        {"\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D", "\x80 \x93x\x94"},  // euro, curly quotes
        {"\xC2\x81\xC3\xBF", "\x81\xFF"},    // the undefined bytes' C1 controls, and the last byte
        {"\xCE\xB1", std::nullopt},          // Greek alpha has no byte
        {"\xF0\x9F\x8E\xA4", std::nullopt},  // nor has a four-byte character
        {"Can\xE7\xE3o", std::nullopt},      // not UTF-8
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeWindows1252(c.utf8), c.bytes) << c.utf8;
        if (c.bytes) {
            EXPECT_EQ(DecodeText(*c.bytes), c.utf8);
        }
    }
}

// Each length at its edges: the album's case folding re-encodes characters beyond 16 bits too.
TEST(AppendUtf8, WritesOneToFourBytes) {
    struct Case {
        char32_t c;
        std::string utf8;
    };
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE7, "\xC3\xA7"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F3A4, "\xF0\x9F\x8E\xA4"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = "a";
        AppendUtf8(out, c.c);
        EXPECT_EQ(out, "a" + c.utf8) << std::hex << uint32_t(c.c);
    }
}

TEST(MemoryStream, ReadBufferFailsPastTheEndWithoutMoving) {
    TMemoryStream stream(std::string("abcdef"));
    char buffer[8] = {};
    stream.ReadBuffer(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), EStreamRead);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Read(buffer, 8), 2);
    stream.SetPosition(10);
    EXPECT_EQ(stream.Read(buffer, 1), 0);
    EXPECT_EQ(stream.Write("xy", 2), 2);
    EXPECT_EQ(stream.Size(), 12);
}
