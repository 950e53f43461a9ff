// vocalio-info --album: builds and saves the album of a folder as the program does and lists
// "number TAB relative path" in number order. Runs the program built in build/bin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "album/Album.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
    int Status = -1;
    std::string Out;
};

class InfoAlbum : public testing::Test {
  protected:
    void Touch(const std::string& name) const {
        fs::create_directories(fs::path(Folder + name).parent_path());
        std::ofstream(Folder + name) << "song";
    }
    static TRun Run(const std::string& args) {
        const auto tool =
            fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "vocalio-info";
        TRun run;
        FILE* pipe = ::popen((tool.string() + " " + args + " 2>/dev/null").c_str(), "r");
        std::array<char, 4096> buffer;
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            run.Out.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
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
    const TRun run = Run("--album '" + Folder + "'");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "000007\tb.kar\n000008\tc.st3\n000009\tSub/a.mid\n");
    EXPECT_EQ(Run("--album '" + Folder + "'").Out, run.Out);  // the saved album keeps them
}

TEST_F(InfoAlbum, FolderWithoutSongsOrWithoutArgumentFails) {
    EXPECT_EQ(Run("--album '" + Folder + "'").Status, 1);
    EXPECT_EQ(Run("--album").Status, 2);
    EXPECT_FALSE(fs::exists(Folder + "vocalio.alb"));
}
