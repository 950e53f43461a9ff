// vocalio-info --album: builds and saves the album of a folder as the program does and lists
// "number TAB relative path" in number order. Runs the program built in build/bin.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "album/Album.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

class InfoAlbum : public testing::Test {
  protected:
    void Touch(const std::string& name) const {
        fs::create_directories(fs::path(Folder + name).parent_path());
        std::ofstream(Folder + name) << "song";
    }
    TToolRun Run(const std::string& args) const { return RunVocalioInfo(args, Temp.Path()); }
    const TTempFolder Temp{"vocalio-info-album"};
    const std::string Folder = Temp.PathWithSlash();
};

}  // namespace

TEST_F(InfoAlbum, ListsTheSongsInNumberOrderAndSavesTheAlbum) {
    Touch("b.kar");
    Touch("Sub/a.mid");
    Touch("c.st3");
    // Numbers kept from an earlier album: b.kar had 000007.
    std::ofstream(Folder + "vocalio.alb", std::ios::binary)
        << EncodeAlbumFile({7, Folder, {{"b.kar", "000007"}}});
    const TToolRun run = Run("--album '" + Folder + "'");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "000007\tb.kar\n000008\tc.st3\n000009\tSub/a.mid\n");
    EXPECT_EQ(Run("--album '" + Folder + "'").Out, run.Out);  // the saved album keeps them
}

TEST_F(InfoAlbum, FolderWithoutSongsOrWithoutArgumentFails) {
    EXPECT_EQ(Run("--album '" + Folder + "'").Status, 1);
    EXPECT_EQ(Run("--album").Status, 2);
    EXPECT_FALSE(fs::exists(Folder + "vocalio.alb"));
}
