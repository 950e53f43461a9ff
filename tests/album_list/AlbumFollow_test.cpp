// Following the album folder while the program runs, on real temporary folders: songs copied in
// (into a new subfolder too), removed, renamed and moved take their numbers by the rebuild's
// rules and reach the album file; a song still being written waits for its end; a song copied in
// during a rebuild is not lost; the list keeps its selected song and the songs in sight; without
// watches left in the kernel's limit the user is told once and the rebuild still works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "album/AlbumList.h"
#include "album/AlbumUpdater.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using TNumbers = std::map<std::string, std::string>;  // relative path -> six digits

// An album folder, its album and the updater that builds and follows it.
class FollowTest : public ::testing::Test {
  protected:
    FollowTest() {
        EnsureQApplication();
        Album.Hooks.ShowMessage = [this](const std::string& text) { Messages.push_back(text); };
    }

    void Write(const std::string& relative, const std::string& bytes = "song") const {
        fs::create_directories(fs::path(Folder + relative).parent_path());
        std::ofstream(Folder + relative, std::ios::binary) << bytes;
    }
    bool Build(TAlbumUpdater& updater) {
        bool found = false;
        EXPECT_TRUE(updater.Build(Folder, [&](bool built) { found = built; }));
        EXPECT_TRUE(WaitFor([&] { return !updater.Building(); }));
        return found;
    }
    TNumbers InAlbum() const {
        TNumbers numbers;
        if (const TAlbumCataloguePtr& songs = Album.Catalogue())
            for (uint32_t song = 0; song < songs->Count(); ++song)
                numbers[songs->RelativePath(song)] = songs->SixDigits(song);
        return numbers;
    }
    TNumbers InAlbumFile() const {
        TNumbers numbers;
        std::ifstream in(Folder + "vocalio.alb", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        TAlbumFileData data;
        try {
            if (!DecodeAlbumFile(bytes, data)) return numbers;
        } catch (const EAlbumFile&) {
            return numbers;
        }
        for (auto [path, number] : data.Numbers) numbers[PathKey(path)] = number;
        return numbers;
    }
    // The album and its file both come to hold these numbers.
    bool Reaches(const TNumbers& expected, int ms = 10000) const {
        return WaitFor([&] { return InAlbum() == expected && InAlbumFile() == expected; }, ms);
    }

    const TTempFolder Temp{"vocalio-follow"};
    const std::string Folder = Temp.PathWithSlash();
    TAlbum Album;
    std::vector<std::string> Messages;
};

TEST_F(FollowTest, SongsCopiedInRemovedRenamedAndMovedFollowTheRulesOfTheRebuild) {
    Write("a.kar");
    Write("Sub/b.kar");
    TAlbumUpdater updater(Album);
    ASSERT_TRUE(Build(updater));
    ASSERT_EQ(InAlbum(), (TNumbers{{"a.kar", "000001"}, {"Sub/b.kar", "000002"}}));

    struct Step {
        std::string What;
        std::function<void()> Change;
        TNumbers Expected;
    };
    const std::vector<Step> steps = {
        {"a song copied in",
         [&] { Write("c.kar"); },
         {{"a.kar", "000001"}, {"Sub/b.kar", "000002"}, {"c.kar", "000003"}}},
        {"a new subfolder with two songs, in walk order",
         [&] {
             Write("Nova/Forró/z.mid");
             Write("Nova/y.kar");
         },
         {{"a.kar", "000001"},
          {"Sub/b.kar", "000002"},
          {"c.kar", "000003"},
          {"Nova/y.kar", "000004"},
          {"Nova/Forró/z.mid", "000005"}}},
        {"a song removed and a file that is no song",
         [&] {
             fs::remove(Folder + "a.kar");
             Write("capa.jpg");
         },
         {{"Sub/b.kar", "000002"},
          {"c.kar", "000003"},
          {"Nova/y.kar", "000004"},
          {"Nova/Forró/z.mid", "000005"}}},
        {"renamed in letter case only, renamed, moved to another folder",
         [&] {
             fs::rename(Folder + "Sub/b.kar", Folder + "Sub/B.KAR");
             fs::rename(Folder + "c.kar", Folder + "e.kar");
             fs::rename(Folder + "Nova/y.kar", Folder + "Sub/y.kar");
         },
         {{"Sub/B.KAR", "000002"},
          {"e.kar", "000006"},
          {"Sub/y.kar", "000007"},
          {"Nova/Forró/z.mid", "000005"}}},
        {"a folder moved in from outside the album, and one moved out",
         [&] {
             const TTempFolder outside("vocalio-follow-outside");
             fs::create_directories(outside.Path() / "Gaúchas");
             std::ofstream(outside.Path() / "Gaúchas" / "w.st3") << "song";
             fs::rename(outside.Path() / "Gaúchas", Folder + "Gaúchas");
             fs::rename(Folder + "Nova", outside.Path() / "Nova");
         },
         {{"Sub/B.KAR", "000002"},
          {"e.kar", "000006"},
          {"Sub/y.kar", "000007"},
          {"Gaúchas/w.st3", "000008"}}},
    };
    for (const Step& step : steps) {
        step.Change();
        EXPECT_TRUE(Reaches(step.Expected)) << step.What;
    }
    // A new run of the program finds the same numbers in the album file.
    TAlbum again;
    ASSERT_TRUE(again.BuildFromFolder(Folder, TAlbum::SongExtensions()));
    EXPECT_EQ(again.LastNumber(), 8);
    EXPECT_THAT(Messages, IsEmpty());
}

// A song being copied gets its number once its file is closed, not while it grows or pauses.
TEST_F(FollowTest, SongStillBeingWrittenWaitsForItsEnd) {
    Write("a.kar");
    TAlbumUpdater updater(Album);
    ASSERT_TRUE(Build(updater));
    std::ofstream copy(Folder + "grande.kar", std::ios::binary);
    copy << std::string(100000, 'x') << std::flush;
    Write("pequena.kar");  // a song completed meanwhile is taken at once
    ASSERT_TRUE(Reaches({{"a.kar", "000001"}, {"pequena.kar", "000002"}}));
    // Longer than a file left alone takes to count as complete: this one was seen written.
    WaitFor([] { return false; }, SettleMs + 2 * TAlbumWatcher::SettleCheckMs);
    EXPECT_FALSE(InAlbum().contains("grande.kar"));
    copy << std::string(100000, 'y');
    copy.close();
    EXPECT_TRUE(
        Reaches({{"a.kar", "000001"}, {"pequena.kar", "000002"}, {"grande.kar", "000003"}}));
}

// The build reads the album folder first; a song copied there once it has been read is missed
// by the build, and found by the watch the build put on the folder before reading it.
TEST_F(FollowTest, SongCopiedInDuringARebuildIsNotLost) {
    Write("a.kar");
    for (int i = 0; i < 20; ++i) Write("Pasta" + std::to_string(i) + "/s.kar");
    TAlbumUpdater updater(Album);
    std::atomic<bool> copied = false;
    updater.OnProgress = [&](const TAlbumProgress& progress) {  // on the build's thread
        if (progress.Folders == 1 && !copied.exchange(true)) Write("durante.kar");
    };
    ASSERT_TRUE(Build(updater));
    ASSERT_TRUE(copied);
    EXPECT_TRUE(WaitFor([&] { return InAlbum().contains("durante.kar"); }, 10000));
    EXPECT_EQ(InAlbum().at("durante.kar"), "000022");
    EXPECT_TRUE(WaitFor([&] { return InAlbumFile() == InAlbum(); }));
}

// A build on the worker thread keeps the wait window up (the windows disabled) until its result
// is taken; a second build asked meanwhile is refused.
TEST_F(FollowTest, BuildShowsTheWaitWindowAndRefusesASecondOne) {
    Write("a.kar");
    Write("b.mid");
    std::vector<std::string> events;
    Album.Hooks.ShowWaitMessage = [&](const std::string& text) { events.push_back(text); };
    Album.Hooks.CloseWaitMessage = [&] { events.push_back("close"); };
    Album.Hooks.SetWindowsEnabled = [&](bool on) { events.push_back(on ? "enable" : "disable"); };
    Album.Hooks.ShowShortMessage = [&](const std::string& text, int ms) {
        events.push_back(text + " " + std::to_string(ms));
    };
    TAlbumUpdater updater(Album);
    bool found = false;
    ASSERT_TRUE(updater.Build(Folder, [&](bool built) { found = built; }));
    EXPECT_TRUE(updater.Building());
    EXPECT_FALSE(updater.Build(Folder));
    ASSERT_TRUE(WaitFor([&] { return !updater.Building(); }));
    EXPECT_TRUE(found);
    EXPECT_THAT(events, ElementsAre("Carregando músicas...", "disable", "2 músicas 3000", "close",
                                    "enable"));
    EXPECT_TRUE(IsFileSystemRoot("/"));
    EXPECT_FALSE(IsFileSystemRoot(Folder));
}

// The kernel's limit of watches reached: the user hears it once, the album is built all the
// same, and the album folder button's rebuild still takes in what was copied.
TEST_F(FollowTest, WithoutWatchesLeftTheUserIsToldOnceAndTheRebuildStillWorks) {
    for (int i = 0; i < 5; ++i) Write("P" + std::to_string(i) + "/s.kar");
    TAlbumWatcher::TSystem system = TAlbumWatcher::KernelSystem();
    int watches = 0;
    system.AddWatch = [&watches, add = system.AddWatch](int fd, const char* path, uint32_t mask) {
        if (++watches > 3) {
            errno = ENOSPC;
            return -1;
        }
        return add(fd, path, mask);
    };
    TAlbumUpdater updater(Album, system);
    ASSERT_TRUE(Build(updater));
    EXPECT_EQ(Album.Count(), 5u);
    EXPECT_THAT(Messages, ElementsAre(TAlbumUpdater::LimitMessage()));
    EXPECT_FALSE(updater.Watcher().Following());

    Write("P0/nova.kar");
    ASSERT_TRUE(Build(updater));
    EXPECT_EQ(Album.Count(), 6u);
    EXPECT_THAT(Messages, ElementsAre(TAlbumUpdater::LimitMessage()));  // told once
}

// The song list shown while songs come and go keeps its selected song and the song at its top,
// and tells of each change.
TEST(FollowList, ListKeepsItsSelectionAndTheSongsInSight) {
    EnsureQApplication();
    const TTempFolder temp("vocalio-follow-list");
    const std::string folder = temp.PathWithSlash();
    const auto write = [&](const std::string& name) { std::ofstream(folder + name) << "song"; };
    for (int i = 10; i < 50; ++i) write("m" + std::to_string(i) + ".kar");
    TMusicListBox list;
    list.show();
    ASSERT_TRUE(list.Updater().Build(folder));
    ASSERT_TRUE(WaitFor([&] { return !list.Building(); }));
    const auto rowOf = [&](const std::string& title) {
        for (int row = 0; row < list.model()->rowCount(); ++row)
            if (list.model()->index(row, 0).data().toString().endsWith(
                    " - " + QString::fromStdString(title)))
                return row;
        return -1;
    };
    list.setCurrentIndex(list.model()->index(rowOf("m30"), 0));
    list.scrollTo(list.model()->index(rowOf("m20"), 0), QAbstractItemView::PositionAtTop);
    const auto topTitle = [&] { return list.indexAt(QPoint(1, 1)).data().toString(); };
    ASSERT_TRUE(topTitle().endsWith(" - m20"));
    int shown = 0;  // what follows the album (the phones' search) hears of each change
    QObject::connect(&list, &TMusicListBox::AlbumShown, [&] { ++shown; });

    write("a.kar");  // above all of them
    write("m25b.kar");
    fs::remove(folder + "m12.kar");
    ASSERT_TRUE(
        WaitFor([&] { return rowOf("a") == 0 && rowOf("m12") < 0 && rowOf("m25b") > 0; }, 10000));
    ASSERT_NE(list.SelectedInfo(), nullptr);
    EXPECT_EQ(list.SelectedInfo()->FileName, "m30.kar");
    EXPECT_TRUE(topTitle().endsWith(" - m20")) << topTitle().toStdString();
    EXPECT_EQ(list.model()->index(rowOf("a"), 0).data().toString(), "0041 - a");
    EXPECT_GE(shown, 1);
}

}  // namespace
