// The album catalogue: numbering through rebuilds, the album file's bytes, damaged and foreign
// album files, the replacing save, lookups and starting an entry.
#include "album/Album.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "midi/unitMidiGlobals.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::vector<std::string>& Songs = TAlbum::SongExtensions();  // the program's own
// The unprivileged user and group of the system.
constexpr uid_t Nobody = 65534;

// A temporary album folder and the changes a user makes to its songs.
class SongFolder {
  public:
    // Makes every missing parent folder first, so nested names such as "A/C/d.kar" work. A name
    // ending in a slash, like "empty/", leaves only an empty folder, because the file stream
    // cannot open a folder and the write into the failed stream does nothing.
    void Touch(const std::string& relative) const {
        fs::create_directories(fs::path(Path + relative).parent_path());
        std::ofstream(Path + relative) << "song";
    }
    void Remove(const std::string& relative) const { fs::remove(Path + relative); }
    void Rename(const std::string& from, const std::string& to) const {
        fs::rename(Path + from, Path + to);
    }
    std::string AlbumFile() const { return Path + "vocalio.alb"; }
    // Temp must stay declared before Path: members are built in declaration order, and Path is
    // read from Temp while it is built.
    const TTempFolder Temp{"vocalio-album"};
    const std::string Path = Temp.PathWithSlash();
};

// Reads in binary mode, so the album file's bytes come back exactly as written. A missing file
// gives an empty string rather than an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates any file already at the path. When the path is a link, the file it points at is the
// one overwritten.
void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Relative path -> 6-digit number, from the album's number index.
std::map<std::string, std::string> NumbersOf(const TAlbum& album) {
    // Maps each relative path, with forward slashes, to its six-digit number. The map is empty
    // when the album has no catalogue, for example after a failed build.
    std::map<std::string, std::string> numbers;
    if (!album.Catalogue()) return numbers;
    const TAlbumCatalogue& songs = *album.Catalogue();
    for (const uint32_t song : songs.ByNumber)
        numbers[songs.RelativePath(song)] = songs.SixDigits(song);
    return numbers;
}

// An album whose messages are collected instead of shown.
struct TestAlbum {
    // The hook captures this, so a TestAlbum must stay where it was built. A copy would keep
    // sending its messages to the original's vector.
    TestAlbum() {
        Album.Hooks.ShowMessage = [this](const std::string& text) { Messages.push_back(text); };
    }
    bool Build(const SongFolder& folder) { return Album.BuildFromFolder(folder.Path, Songs); }
    TAlbum Album;
    std::vector<std::string> Messages;
};

// The message expected each time an album file cannot be read as one, whether it is cut short or
// is not an album file at all.
const std::string Recovery =
    "O Vocalio detectou um problema com o álbum salvo no disco e a lista de músicas será "
    "refeita automaticamente.";

// A native path with the album file's folder marks.
std::string Backslashed(std::string path) {
    // Gives paths in the album file's form, as in the folder field and the stored pairs below.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The filer bytes of a short string.
std::string Str(std::string_view text) {
    // A string tag, then one length byte, then the text: Str("V100") is the tag, 4 and "V100".
    // Only lengths up to 255 fit in that byte; longer strings take another form.
    return std::string{'\x06', static_cast<char>(text.size())} + std::string(text);
}

}  // namespace

TEST(AlbumNumbering, NumbersSurviveRemovalAdditionRenameAndCaseChange) {
    SongFolder folder;
    TestAlbum t;
    folder.Touch("a.kar");
    folder.Touch("B/c.mid");
    ASSERT_TRUE(t.Build(folder));
    EXPECT_EQ(NumbersOf(t.Album),
              (std::map<std::string, std::string>{{"a.kar", "000001"}, {"B/c.mid", "000002"}}));
    // Numbers come back in display form: the catalogue's "000001" is shown as "0001".
    EXPECT_EQ(t.Album.FindByNumber("1")->Number, "0001");
    EXPECT_EQ(t.Album.FindByNumber("2")->Number, "0002");

    folder.Remove("a.kar");
    folder.Touch("d.kar");
    TestAlbum second;  // a new run of the program: only the album file remembers
    ASSERT_TRUE(second.Build(folder));
    // Number 000001, freed by removing a.kar, is not given again. The new d.kar gets the next
    // number after the last one given, 2, so it gets 3.
    EXPECT_EQ(NumbersOf(second.Album),
              (std::map<std::string, std::string>{{"B/c.mid", "000002"}, {"d.kar", "000003"}}));

    folder.Rename("B/c.mid", "B/e.mid");
    folder.Rename("d.kar", "D.KAR");
    // A rename to another name counts as a new song and gets the next number, 4. A change of
    // letter case only keeps the old number, so D.KAR keeps 3.
    ASSERT_TRUE(second.Build(folder));
    EXPECT_EQ(NumbersOf(second.Album),
              (std::map<std::string, std::string>{{"B/e.mid", "000004"}, {"D.KAR", "000003"}}));
    EXPECT_EQ(second.Album.LastNumber(), 4);
    EXPECT_THAT(t.Messages, IsEmpty());
    EXPECT_THAT(second.Messages, IsEmpty());
}

TEST(AlbumNumbering, WalksBreadthFirstInNameOrderAndTakesOnlySongs) {
    SongFolder folder;
    for (const char* name : {"z.kar", "A/C/d.kar", "A/b.ST3", "b/a.kar", "Y.MID", "notes.txt",
                             "x.rmi", ".hidden.kar", ".Trash-0/old.kar", "empty/"})
        folder.Touch(name);
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    // Top-level files come first, in name order with letter case aside: x, Y, z. Then the first
    // level of folders, then A/C. The .txt file, the hidden file and the .Trash-0 folder get no
    // number.
    EXPECT_EQ(NumbersOf(t.Album), (std::map<std::string, std::string>{{"x.rmi", "000001"},
                                                                      {"Y.MID", "000002"},
                                                                      {"z.kar", "000003"},
                                                                      {"A/b.ST3", "000004"},
                                                                      {"b/a.kar", "000005"},
                                                                      {"A/C/d.kar", "000006"}}));
    std::vector<std::string> titles;
    for (const uint32_t song : t.Album.Catalogue()->ByTitle)
        titles.push_back(t.Album.Catalogue()->Title(song));
    EXPECT_THAT(titles, ElementsAre("a", "b", "d", "x", "Y", "z"));  // by title, letter case aside
    // Entry 0 here is the first song by title, "a", taken from b/a.kar.
    EXPECT_EQ(t.Album.Entry(0).Folder, folder.Path + "b/");
}

TEST(AlbumNumbering, SongsDifferingOnlyInLetterCaseNeverShareANumber) {
    SongFolder folder;
    folder.Touch("Song.kar");
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));  // Song.kar 000001
    folder.Touch("song.kar");
    folder.Touch("SONG.kar");
    ASSERT_TRUE(t.Build(folder));
    // Song.kar keeps 1, and the two new spellings get numbers of their own, 2 and 3, even though
    // all three are equal with letter case aside.
    EXPECT_EQ(NumbersOf(t.Album),
              (std::map<std::string, std::string>{
                  {"SONG.kar", "000002"}, {"Song.kar", "000001"}, {"song.kar", "000003"}}));
}

TEST(AlbumNumbering, FolderWithoutSongsKeepsThePreviousAlbum) {
    SongFolder songs, other;
    songs.Touch("a.kar");
    other.Touch("readme.txt");
    TestAlbum t;
    ASSERT_TRUE(t.Build(songs));
    ASSERT_EQ(t.Album.LastNumber(), 1);
    // A folder without songs makes the build return false and resets the last number and the album
    // folder. The songs already loaded stay findable.
    EXPECT_FALSE(t.Build(other));
    EXPECT_EQ(t.Album.LastNumber(), 0);
    EXPECT_EQ(t.Album.AlbumFolder(), other.Path);
    EXPECT_FALSE(t.Album.BuildFromFolder(other.Path + "missing", Songs));
    // An empty path is refused, not read as the working folder.
    EXPECT_FALSE(t.Album.BuildFromFolder("", Songs));  // not the current folder
    EXPECT_TRUE(t.Album.Loaded());
    EXPECT_EQ(t.Album.SongPathByNumber("1"), songs.Path + "a.kar");
    EXPECT_FALSE(fs::exists(other.AlbumFile()));
    // The scan itself starts over from the folder it was given.
    EXPECT_EQ(t.Album.LastNumber(), 0);
    // Even for a missing folder the album folder is recorded, with a trailing slash added.
    EXPECT_EQ(t.Album.AlbumFolder(), other.Path + "missing/");
}

TEST(AlbumNumbering, LinkBackUpTheTreeIsWalkedOnce) {
    SongFolder folder;
    folder.Touch("a.kar");
    folder.Touch("sub/b.kar");
    // "up" points back at the album folder and "same" at sub. If links were followed without
    // checking, the walk would go round the loop or count sub twice.
    fs::create_directory_symlink("..", folder.Path + "sub/up");
    fs::create_directory_symlink(folder.Path + "sub", folder.Path + "same");
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    EXPECT_EQ(t.Album.Count(), 2u);  // "same" and "sub" are one folder: walked once
}

TEST(AlbumLookup, FindsByNumberTextPaddedToSixDigits) {
    SongFolder folder;
    // The 42 songs s100 to s141 are numbered in name order from 1, so number 42 is s141.kar.
    for (int i = 0; i < 42; ++i) folder.Touch("s" + std::to_string(100 + i) + ".kar");
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    // Lookup text is padded or cut to six digits, as PadNumber6 does. "7000042" keeps its last six
    // digits, "000042".
    for (const char* text : {"42", "0042", "000042", "7000042"}) {
        ASSERT_NE(t.Album.FindByNumber(text), nullptr) << text;
        EXPECT_EQ(t.Album.SongPathByNumber(text), folder.Path + "s141.kar") << text;
    }
    // Empty text, zero, a number above the last song's and text with no digits all find nothing,
    // and the path is empty.
    for (const char* text : {"", "0", "43", "abc"}) {
        EXPECT_EQ(t.Album.FindByNumber(text), nullptr) << text;
        EXPECT_EQ(t.Album.SongPathByNumber(text), "") << text;
    }
}

TEST(AlbumText, NumbersAndTitles) {
    const std::vector<std::pair<std::string, std::string>> display = {
        {"123456", "123456"}, {"012345", "12345"}, {"000042", "0042"}, {"000000", "0000"}};
    for (const auto& [six, shown] : display) EXPECT_EQ(DisplayNumber(six), shown) << six;
    EXPECT_EQ(PadNumber6(42), "000042");
    // Only the last six digits of a larger number are kept.
    EXPECT_EQ(PadNumber6(1234567), "234567");
    EXPECT_EQ(PadNumber6("7"), "000007");

    // Underscores become spaces, the title ends at the first occurrence of the extension in any
    // letter case, and a name in Windows-1252 bytes comes back as UTF-8.
    const std::vector<std::pair<std::string, std::string>> titles = {
        {"My_Song.kar", "My Song"},     {"Canção_Nova.KAR", "Canção Nova"},
        {"Eu.Kar.kar", "Eu"},  // the first occurrence of the extension ends the title
        {"Cantiga.mid", "Cantiga"},     {"Sem ponto", "Sem ponto"},
        {"Can\xE7\xE3o.kar", "Canção"},  // a Windows-1252 name on disk
    };
    for (const auto& [name, title] : titles) EXPECT_EQ(SongTitle(name), title) << name;
    // Folding lowers letters beyond ASCII too: Latin with accents, Greek and Cyrillic.
    EXPECT_EQ(FoldCase("ÁGUA Ç ÑANDU Ŀ ΣΟΦΙΑ ЖУК"), "água ç ñandu ŀ σοφια жук");
}

// ---- the album file's bytes -------------------------------------------------------------------

TEST(AlbumFile, IntegersAndStringsTakeTheSmallestTag) {
    struct Case {
        int32_t value;
        std::string bytes;
    };
    // The pairs 127 and 128, and 32767 and 32768, mark where each wider integer tag begins. The
    // negative values check the same limits below zero.
    const std::vector<Case> cases = {
        {100, "\x02\x64"},
        {300, std::string("\x03\x2C\x01", 3)},
        {1234567, std::string("\x04\x87\xD6\x12\x00", 5)},
        {-1, "\x02\xFF"},
        {127, "\x02\x7F"},
        {128, std::string("\x03\x80\x00", 3)},
        {-129, "\x03\x7F\xFF"},
        {32767, "\x03\xFF\x7F"},
        {32768, std::string("\x04\x00\x80\x00\x00", 5)},
        {-32769, "\x04\xFF\x7F\xFF\xFF"},
    };
    for (const auto& c : cases) {
        // An album file with no songs. Its last number is the first value after the header and the
        // version.
        const std::string bytes = EncodeAlbumFile({c.value, "/", {}});
        // Skips the list start byte, then Str's tag and length byte with the header text, then the
        // same for the version. With the 71-byte header and "V100" that is 1 + 2 + 71 + 2 + 4 =
        // 80.
        const size_t at = 1 + 2 + AlbumFileHeader.size() + 2 + AlbumFileVersion.size();
        EXPECT_EQ(bytes.substr(at, c.bytes.size()), c.bytes) << c.value;
        TAlbumFileData back;
        ASSERT_TRUE(DecodeAlbumFile(bytes, back));
        EXPECT_EQ(back.LastNumber, c.value);
    }
    const std::string longPath(300, 'x');
    const std::string bytes = EncodeAlbumFile({1, "/", {{longPath, "000001"}}});
    // A 300-byte path no longer fits Str's single length byte, so it is expected under another tag
    // with a four-byte length.
    EXPECT_NE(bytes.find(std::string("\x0C\x2C\x01\x00\x00", 5) + longPath), std::string::npos);
    TAlbumFileData back;
    ASSERT_TRUE(DecodeAlbumFile(bytes, back));
    EXPECT_EQ(back.Numbers[0].first, longPath);
}

TEST(AlbumFile, BuildWritesTheWholeFileInPathOrder) {
    SongFolder folder;
    folder.Touch("b.kar");
    folder.Touch("Sub/c.mid");
    folder.Touch("a.kar");
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    ASSERT_EQ(AlbumFileHeader.size(), 71u);
    // The layout is: list start, header, version, last number (3), album folder in backslashed
    // form, song count (3), the number pairs sorted by path, and a zero byte that ends the list.
    const std::string expected = "\x01" + Str(AlbumFileHeader) + Str("V100") + "\x02\x03" +
                                 Str(Backslashed(folder.Path)) + "\x02\x03" + Str("a.kar") +
                                 Str("000001") + Str("b.kar") + Str("000002") + Str("Sub\\c.mid") +
                                 Str("000003") + std::string(1, '\0');
    EXPECT_EQ(ReadBytes(folder.AlbumFile()), expected);
}

// An album folder shared with an installation on Windows keeps its numbers both ways: the
// numbers it wrote are found, and what this side writes back is in its form.
TEST(AlbumFile, AlbumSharedWithWindowsKeepsItsNumbersBothWays) {
    SongFolder folder;
    folder.Touch("a.kar");
    folder.Touch("Sertanejo/Canção.kar");  // UTF-8 on this disk
    folder.Touch("novo.kar");
    folder.Touch("Grego/Ωδή.kar");  // no Windows-1252 bytes for these letters
    // Written by the Windows program: backslashes and Windows-1252 names.
    WriteBytes(folder.AlbumFile(),
               EncodeAlbumFile({9,
                                "C:\\Karaoke\\",
                                {{"A.KAR", "000003"}, {"sertanejo\\Can\xE7\xE3o.kar", "000007"}}}));
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    // The Windows file's paths match these songs with letter case aside ("A.KAR", "sertanejo"),
    // and its Windows-1252 name matches the UTF-8 name on disk. The two songs it does not hold get
    // 10 and 11, after its last number 9, in walk order.
    EXPECT_EQ(NumbersOf(t.Album),
              (std::map<std::string, std::string>{{"Grego/Ωδή.kar", "000011"},
                                                  {"Sertanejo/Canção.kar", "000007"},
                                                  {"a.kar", "000003"},
                                                  {"novo.kar", "000010"}}));
    EXPECT_THAT(t.Messages, IsEmpty());

    TAlbumFileData written;
    // The rewritten file uses this disk's names and letter case, Windows-1252 where every letter
    // fits, and this folder instead of C:\Karaoke\. Its pairs are in path order with letter case
    // aside: a, Grego, novo, Sertanejo.
    ASSERT_TRUE(DecodeAlbumFile(ReadBytes(folder.AlbumFile()), written));
    EXPECT_EQ(written.LastNumber, 11);
    EXPECT_EQ(written.Folder, Backslashed(folder.Path));
    EXPECT_THAT(
        written.Numbers,
        ElementsAre(std::pair<std::string, std::string>{"a.kar", "000003"},
                    std::pair<std::string, std::string>{"Grego\\Ωδή.kar", "000011"},
                    std::pair<std::string, std::string>{"novo.kar", "000010"},
                    std::pair<std::string, std::string>{"Sertanejo\\Can\xE7\xE3o.kar", "000007"}));
    TestAlbum again;
    // A fresh album reading what was just written must give the same numbers, so the form written
    // back is one the reader matches.
    ASSERT_TRUE(again.Build(folder));
    EXPECT_EQ(NumbersOf(again.Album), NumbersOf(t.Album));
}

TEST(AlbumFile, PathsAreStoredInWindows1252WhereverEveryCharacterFits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.kar", "a.kar"},
        {"Sertanejo/Canção.kar", "Sertanejo\\Can\xE7\xE3o.kar"},
        {"/home/ana/Karaoke/", "\\home\\ana\\Karaoke\\"},
        {"€uro/“Aspas”.kar",
         "\x80uro\\\x93"
         "Aspas\x94.kar"},
        {"Grego/Ωδή.kar", "Grego\\Ωδή.kar"},  // a letter without a byte: UTF-8
        // "Ã©" is C3 A9 in Windows-1252, which reads back as UTF-8 "é": kept in UTF-8.
        {"Ã©.kar", "Ã©.kar"},
        {"Can\xE7\xE3o.kar", "Can\xE7\xE3o.kar"},  // a name on disk that is no UTF-8: as it is
    };
    for (const auto& [native, stored] : cases) {
        EXPECT_EQ(AlbumFilePath(native), stored) << native;
        // However a path is stored, decoding it gives the same text as the native path with
        // backslashes.
        EXPECT_EQ(DecodeText(stored), DecodeText(Backslashed(native))) << native;
    }
}

TEST(AlbumFile, OtherHeaderOrVersionIsIgnoredSilently) {
    for (const auto& [header, version] : std::vector<std::pair<std::string, std::string>>{
             {" *** Album ***", "V100"}, {std::string(AlbumFileHeader), "V200"}}) {
        SongFolder folder;
        folder.Touch("a.kar");
        // A list that would be valid except for its header or version. Its number 000077 must not
        // be taken over.
        WriteBytes(folder.AlbumFile(), "\x01" + Str(header) + Str(version) + "\x02\x50" + Str("/") +
                                           "\x02\x01" + Str("a.kar") + Str("000077") +
                                           std::string(1, '\0'));
        TestAlbum t;
        ASSERT_TRUE(t.Build(folder));
        EXPECT_EQ(NumbersOf(t.Album), (std::map<std::string, std::string>{{"a.kar", "000001"}}))
            << version;
        EXPECT_THAT(t.Messages, IsEmpty());
    }
}

// Every cut of a good album file is a damaged one: the recovery message, the pairs read before
// the cut keep their numbers, and no number is given twice.
TEST(AlbumFile, TruncatedFileKeepsWhatWasReadBeforeTheCut) {
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"a.kar", "000005"}, {"b.kar", "000002"}, {"c.kar", "000009"}};
    const std::string good = EncodeAlbumFile({12, "/x/", stored});
    // Every length from 0 up to one byte short of the whole file, so even an empty album file
    // counts as damaged.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SongFolder folder;
        for (const auto& pair : stored) folder.Touch(pair.first);
        folder.Touch("d.kar");
        WriteBytes(folder.AlbumFile(), good.substr(0, cut));
        TAlbumFileData partial;
        // The decoder throws but keeps in partial the pairs it read before the cut. The build
        // below must keep exactly those numbers.
        EXPECT_THROW(DecodeAlbumFile(good.substr(0, cut), partial), EAlbumFile) << cut;

        TestAlbum t;
        ASSERT_TRUE(t.Build(folder));
        EXPECT_THAT(t.Messages, ElementsAre(Recovery)) << cut;
        const auto numbers = NumbersOf(t.Album);
        std::set<std::string> distinct;
        for (const auto& [path, six] : numbers) distinct.insert(six);
        // Four songs with four different numbers: whatever the cut, d.kar's new number never
        // repeats a number kept from the file.
        EXPECT_EQ(distinct.size(), 4u) << cut;
        // at() fails the test if a path read from the file is missing from the rebuilt album.
        for (const auto& [path, six] : partial.Numbers) EXPECT_EQ(numbers.at(path), six) << cut;
        // The rebuilt album file is whole again.
        TAlbumFileData rebuilt;
        EXPECT_TRUE(DecodeAlbumFile(ReadBytes(folder.AlbumFile()), rebuilt)) << cut;
    }
}

TEST(AlbumFile, DamagedValuesAreReadErrorsNotCrashes) {
    const std::string head = "\x01" + Str(AlbumFileHeader) + Str("V100");
    // Each case fails the decode with EAlbumFile before it reads past the bytes given or trusts a
    // count. The "huge" count has one pair after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"integer with a string tag", head + Str("12")},
        {"string with an integer tag", head + "\x02\x01" + "\x02\x01"},
        {"string longer than the file", head + "\x02\x01" + "\x0C\xFF\xFF\xFF\x7F" + "ab"},
        {"negative song count", head + "\x02\x01" + Str("/") + "\x02\xFF" + std::string(1, '\0')},
        {"huge song count", head + "\x02\x01" + Str("/") + "\x04\xFF\xFF\xFF\x7F" + Str("a.kar")},
        {"missing list end", head + "\x02\x01" + Str("/") + "\x02\x00" + "\x01"},
        {"no list begin", Str(AlbumFileHeader)},
        {"unknown tag", head + "\x05\x01"},
    };
    for (const auto& [what, bytes] : cases) {
        TAlbumFileData data;
        EXPECT_THROW(DecodeAlbumFile(bytes, data), EAlbumFile) << what;
    }
}

TEST(AlbumFile, BadStoredNumbersAreGivenAgainUniquely) {
    SongFolder folder;
    for (const char* name : {"a.kar", "b.kar", "c.kar", "d.kar"}) folder.Touch(name);
    // Two paths with one number, a number that is not six digits, and a LastNumber below the
    // numbers stored: each song still gets its own number.
    WriteBytes(
        folder.AlbumFile(),
        EncodeAlbumFile(
            {1,
             "/",
             {{"a.kar", "000004"}, {"b.kar", "000004"}, {"c.kar", "12"}, {"d.kar", "000002"}}}));
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    // a.kar keeps the first 000004; b.kar's copy of it and c.kar's "12" are given new numbers. New
    // numbers start above the highest number stored (4), not above the stored last number (1),
    // which gives 5 and 6. d.kar keeps 2.
    EXPECT_EQ(
        NumbersOf(t.Album),
        (std::map<std::string, std::string>{
            {"a.kar", "000004"}, {"b.kar", "000005"}, {"c.kar", "000006"}, {"d.kar", "000002"}}));
}

TEST(AlbumFile, NumbersGoRoundAfter999999WithoutRepeatingOrGivingZero) {
    SongFolder folder;
    for (const char* name : {"a.kar", "b.kar", "c.kar"}) folder.Touch(name);
    WriteBytes(folder.AlbumFile(), EncodeAlbumFile({999999, "/", {{"a.kar", "999999"}}}));
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    // After 999999 the count goes round to 1. 000000 is never given, and 999999, still held by
    // a.kar, is not given again.
    EXPECT_EQ(NumbersOf(t.Album),
              (std::map<std::string, std::string>{
                  {"a.kar", "999999"}, {"b.kar", "000001"}, {"c.kar", "000002"}}));
}

// ---- saving -----------------------------------------------------------------------------------

// A rebuild that finds the album as its file holds it leaves the file alone (an album of a
// hundred thousand songs is some 6 MB); any change to what it holds writes it again.
TEST(AlbumSave, FileIsWrittenOnlyWhenWhatItHoldsChanges) {
    const std::vector<std::pair<std::string, std::string>> songs = {
        {"a.kar", "000001"}, {"Forró\\Canção.kar", "000002"}, {"Forró\\Zé.mid", "000003"}};
    // Turns the native relative paths into the album file's form, so the file planted below
    // matches what a build of this folder would write.
    const auto stored = [](std::vector<std::pair<std::string, std::string>> pairs) {
        for (auto& [path, number] : pairs) path = AlbumFilePath(path);
        return pairs;
    };
    struct Case {
        std::string What;
        std::function<void(SongFolder&, TAlbumFileData&)> Change;
        bool Written;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SongFolder&, TAlbumFileData&) {}, false},
        {"the same songs listed in another order by another program",
         [](SongFolder&, TAlbumFileData& file) {
             // Only the order of the pairs changes, so the content is the same album.
             std::reverse(file.Numbers.begin(), file.Numbers.end());
         },
         false},
        {"a song copied in", [](SongFolder& f, TAlbumFileData&) { f.Touch("b.kar"); }, true},
        {"a song removed", [](SongFolder& f, TAlbumFileData&) { f.Remove("a.kar"); }, true},
        {"a song renamed in letter case",
         [](SongFolder& f, TAlbumFileData&) { f.Rename("a.kar", "A.kar"); }, true},
        {"a stored last number below a song's number",
         [](SongFolder&, TAlbumFileData& file) { file.LastNumber = 2; }, true},
        {"paths stored as UTF-8 by an older program",
         [](SongFolder&, TAlbumFileData& file) {
             // The same songs, but the paths are stored as UTF-8 where a build would write
             // Windows-1252. That counts as a change and the file is written again.
             for (auto& [path, number] : file.Numbers) path = DecodeText(path);
         },
         true},
        {"the album made in another folder",
         [](SongFolder&, TAlbumFileData& file) { file.Folder = "D:\\Karaoke\\"; }, false},
    };
    for (const Case& c : cases) {
        SongFolder folder;
        for (const auto& [path, number] : songs) {
            std::string native = path;
            // The folder on disk needs forward slashes, while the list holds the album file's
            // form.
            std::replace(native.begin(), native.end(), '\\', '/');
            folder.Touch(native);
        }
        TAlbumFileData file{3, Backslashed(folder.Path), stored(songs)};
        c.Change(folder, file);
        WriteBytes(folder.AlbumFile(), EncodeAlbumFile(file));
        const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
        // Sets the file's time a day back, so any write by the build shows as a newer time.
        fs::last_write_time(folder.AlbumFile(), longAgo);

        TestAlbum t;
        ASSERT_TRUE(t.Build(folder)) << c.What;
        // Written or not is judged only from the modification time moving away from the one set
        // above.
        EXPECT_EQ(fs::last_write_time(folder.AlbumFile()) != longAgo, c.Written) << c.What;
        EXPECT_THAT(t.Messages, IsEmpty()) << c.What;
        TestAlbum again;  // what the file holds gives the same numbers
        ASSERT_TRUE(again.Build(folder)) << c.What;
        EXPECT_EQ(NumbersOf(again.Album), NumbersOf(t.Album)) << c.What;
    }
}

TEST(AlbumSave, FailedSaveLeavesTheOldFileWhole) {
    SongFolder folder;
    folder.Touch("a.kar");
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    const std::string before = ReadBytes(folder.AlbumFile());
    for (int i = 0; i < 50; ++i) folder.Touch("new" + std::to_string(i) + ".kar");

    // A disk that fills up in the middle of the write: the file size limit stands in for it.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Without ignoring SIGXFSZ, going past the size limit would kill the test process. Ignored,
    // the write fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Ten bytes more than the old file leaves too little room for the album with 50 more songs, so
    // the save fails partway through.
    small.rlim_cur = before.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool built = t.Build(folder);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(built);
    EXPECT_EQ(t.Album.Count(), 51u);  // the album in memory is complete
    EXPECT_THAT(t.Messages,
                ElementsAre("Não foi possível salvar o álbum no arquivo " + folder.AlbumFile()));
    // After the failed save the old file is still there byte for byte.
    EXPECT_EQ(ReadBytes(folder.AlbumFile()), before);
    size_t files = 0;
    // Counts every entry in the folder, so any leftover file from the failed save would change the
    // number.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path)) ++files;
    EXPECT_EQ(files, 52u);  // the songs and the album file: no half-written file left behind
}

TEST(AlbumSave, ReplacesTheFileKeepingItsPermissions) {
    SongFolder folder;
    folder.Touch("a.kar");
    WriteBytes(folder.AlbumFile(), "old");
    // A mode other than the one a new file would get, so the check below shows it was kept.
    fs::permissions(folder.AlbumFile(), fs::perms(0664));
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    EXPECT_EQ(fs::status(folder.AlbumFile()).permissions(), fs::perms(0664));
    TAlbumFileData data;
    EXPECT_TRUE(DecodeAlbumFile(ReadBytes(folder.AlbumFile()), data));
    EXPECT_THAT(t.Messages, ElementsAre(Recovery));  // "old" was no album file
}

// The album file that a save replaces stays what it was: a link keeps pointing at the real file,
// which gets the album; another name of the file (a hard link) sees the new album too.
TEST(AlbumSave, LinksToTheAlbumFileStay) {
    SongFolder folder, elsewhere;
    folder.Touch("a.kar");
    const std::string real = elsewhere.Path + "shared.alb", other = elsewhere.Path + "other.alb";
    WriteBytes(real, "old");
    // Two names for one file: the hard link sees the new content only if that same file was
    // written, not replaced under the link's target name.
    fs::create_hard_link(real, other);
    // The album file in the album folder is only a link to the shared file elsewhere.
    fs::create_symlink(real, folder.AlbumFile());
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    EXPECT_THAT(t.Messages, ElementsAre(Recovery));  // "old" was no album file
    ASSERT_TRUE(fs::is_symlink(folder.AlbumFile()));
    EXPECT_EQ(fs::read_symlink(folder.AlbumFile()), real);
    TAlbumFileData data;
    EXPECT_TRUE(DecodeAlbumFile(ReadBytes(real), data));
    // Same bytes under both names: the save wrote into the file the hard link shares.
    EXPECT_EQ(ReadBytes(other), ReadBytes(real));
}

TEST(AlbumSave, AlbumFileOfAnotherUserKeepsItsOwner) {
    // Without root the file cannot be given to another user, so the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give a file away";
    SongFolder folder;
    folder.Touch("a.kar");
    WriteBytes(folder.AlbumFile(), "old");
    ASSERT_EQ(::chown(folder.AlbumFile().c_str(), Nobody, Nobody), 0);
    TestAlbum t;
    ASSERT_TRUE(t.Build(folder));
    struct stat info {};
    ASSERT_EQ(::stat(folder.AlbumFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_gid, Nobody);
}

// A writable album file in a folder the user may not write is saved in place.
TEST(AlbumSave, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
    SongFolder folder;
    folder.Touch("a.kar");
    WriteBytes(folder.AlbumFile(), EncodeAlbumFile({1, "/", {{"a.kar", "000001"}}}));
    folder.Touch("b.kar");
    fs::permissions(folder.AlbumFile(), fs::perms(0666));
    // No new file can be made in the folder, so the only possible save is a write into the
    // existing file, which anyone may write.
    fs::permissions(folder.Path, fs::perms(0555));
    // The administrator may write any folder: the save runs as an ordinary user then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only uses _exit, which skips destructors and exit handlers. That way it does not
    // remove the temp folders the parent still checks.
    if (child == 0) {
        // Exit code 2 means dropping to the unprivileged user failed. Code 1 means the build
        // failed or printed a message.
        if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) ::_exit(2);
        TestAlbum t;
        const bool saved = t.Build(folder) && t.Messages.empty();
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The folder is made writable again before any assertion, so it can still be removed when the
    // test ends, even if an assertion fails.
    fs::permissions(folder.Path, fs::perms(0700));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    TAlbumFileData data;
    ASSERT_TRUE(DecodeAlbumFile(ReadBytes(folder.AlbumFile()), data));
    EXPECT_THAT(data.Numbers, ElementsAre(std::pair<std::string, std::string>{"a.kar", "000001"},
                                          std::pair<std::string, std::string>{"b.kar", "000002"}));
    EXPECT_EQ(fs::status(folder.AlbumFile()).permissions(), fs::perms(0666));
}

// A read-only album whose file holds its numbers already (the demo songs installed with the
// program, made elsewhere) opens without a word; once its songs change, the failed save is told.
TEST(AlbumSave, ReadOnlyAlbumIsWrittenOnlyWhenItsNumbersChange) {
    SongFolder folder;
    folder.Touch("a.kar");
    folder.Touch("b.kar");
    const std::string stored =
        EncodeAlbumFile({2, "/built/elsewhere/", {{"a.kar", "000001"}, {"b.kar", "000002"}}});
    WriteBytes(folder.AlbumFile(), stored);
    fs::permissions(folder.AlbumFile(), fs::perms(0444));
    fs::permissions(folder.Path, fs::perms(0555));
    // The administrator may write anything: the build runs as an ordinary user.
    const auto messagesAsNobody = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) ::_exit(2);
            TestAlbum t;
            // Exit code 3 means a failed build or songs missing; any other code is the number of
            // messages shown.
            if (!t.Build(folder) || t.Album.Count() < 2) ::_exit(3);
            ::_exit(static_cast<int>(t.Messages.size()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that dies from a signal gives -1, so it is never read as a count of messages.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(messagesAsNobody(), 0);
    EXPECT_EQ(ReadBytes(folder.AlbumFile()), stored);

    // The folder is opened only long enough to add c.kar and then closed again. That way the next
    // build's numbers differ from the file's, and its save fails.
    fs::permissions(folder.Path, fs::perms(0755));
    folder.Touch("c.kar");
    fs::permissions(folder.Path, fs::perms(0555));
    EXPECT_EQ(messagesAsNobody(), 1);  // "Não foi possível salvar o álbum..."
    // Restored so the temporary folder can be removed.
    fs::permissions(folder.Path, fs::perms(0700));
}

TEST(AlbumSave, NothingIsSavedOnACdOrDvd) {
    SongFolder folder;
    folder.Touch("a.kar");
    TestAlbum t;
    std::vector<std::string> asked;
    // Records each folder asked about and answers that it is a disc, so the build must skip
    // writing the album file.
    t.Album.Hooks.IsOpticalDisc = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    ASSERT_TRUE(t.Build(folder));
    // The album folder is asked about exactly once.
    EXPECT_THAT(asked, ElementsAre(folder.Path));
    EXPECT_FALSE(fs::exists(folder.AlbumFile()));
    EXPECT_EQ(t.Album.Count(), 1u);
    // The real check, without the hook, says the temporary folder is not on a disc.
    EXPECT_FALSE(IsOpticalDiscFolder(folder.Path));
}

// ---- starting an entry ------------------------------------------------------------------------

namespace {

// Records in Calls, in order, each call that changes the song. LoadSong records the path before
// throwing when Fail is set, and Stop sets the state back to 0.
class FakeSong : public TAlbumSong {
  public:
    std::string SongFile() const override { return File; }
    void SetSongFile(const std::string& path) override {
        Calls.push_back("SetSongFile " + path);
        File = path;
    }
    int State() const override { return StateValue; }
    void Play() override { Calls.push_back("Play"); }
    void Stop() override {
        Calls.push_back("Stop");
        StateValue = 0;
    }
    void SetFirstLinePending() override { Calls.push_back("FirstLinePending"); }
    void LoadSong(const std::string& path) override {
        Calls.push_back("LoadSong " + path);
        if (Fail) throw std::runtime_error("bad song");
    }
    std::string Duration() const override { return "03:25"; }
    std::string AlbumFolder() const override { return Folder; }

    std::string File, Folder;
    int StateValue = 0;
    bool Fail = false;
    std::vector<std::string> Calls;
};

}  // namespace

TEST(AlbumPlay, PlaySongFileResumesLoadsOrSwitches) {
    struct Case {
        std::string current;
        int state;
        std::vector<std::string> calls;
    };
    // Same file, paused (1): it only resumes. Same file, stopped (0): it loads again without
    // setting the file. Another file while playing (2): it stops first, then sets, marks and
    // loads. No current file and stopped: there is nothing to stop.
    const std::vector<Case> cases = {
        {"/s/a.kar", 1, {"Play"}},               // the same song, paused: go on
        {"/s/a.kar", 0, {"LoadSong /s/a.kar"}},  // the same song, stopped: from the start
        {"/s/b.kar", 2, {"Stop", "SetSongFile /s/a.kar", "FirstLinePending", "LoadSong /s/a.kar"}},
        {"", 0, {"SetSongFile /s/a.kar", "FirstLinePending", "LoadSong /s/a.kar"}},
    };
    for (const auto& c : cases) {
        FakeSong song;
        song.File = c.current;
        song.StateValue = c.state;
        TAlbum album;
        album.Song = &song;
        album.PlaySongFile("/s/a.kar");
        EXPECT_EQ(song.Calls, c.calls) << c.current << " " << c.state;
    }
}

TEST(AlbumPlay, PlayMusicInfoSetsTheInformationLabel) {
    FakeSong song;
    TAlbum album;
    album.Song = &song;
    std::vector<std::string> events;
    album.Hooks.HidePanel2 = [&] { events.push_back("HidePanel2"); };
    album.Hooks.SetInfoLabel = [&](const std::string& text) { events.push_back(text); };

    album.PlayMusicInfo({"/s/", "Tico_Tico.kar", "0012"});
    album.PlayMusicInfo({"/s/", "fora.st3", " "});
    album.PlayMusicInfo({"/s/", "longa.midi", "123456"});
    // The label is the number in display form, two spaces, the extension's first three letters in
    // upper case, two spaces and the duration. A blank number shows as "0000", and "longa.midi"
    // gives "MID".
    EXPECT_THAT(events, ElementsAre("HidePanel2", "0012  KAR  03:25", "HidePanel2",
                                    "0000  ST3  03:25", "HidePanel2", "123456  MID  03:25"));

    song.Fail = true;
    events.clear();
    // The load's exception reaches the caller, and only what came before the load has happened.
    EXPECT_THROW(album.PlayMusicInfo({"/s/", "x.kar", "0001"}), std::runtime_error);
    EXPECT_THAT(events, ElementsAre("HidePanel2"));  // the label is not updated
}
