// A karaoke house's album in the program: 100 000 songs in 500 folders with accented names
// (scripts/make-album-tree.py).
//
//   MemoryPerSong: the resident memory of the program (the real stage off screen, in a home of
//     its own, its album built as at start) with that album against an album of 3 songs, each in
//     a process of its own. Reported: both (MB) and the difference per song (goal: at most 200
//     bytes a song).
//   CopiedSongToAlbumFile: with that album built and followed, a song copied into one of its
//     folders (written and closed), until the album has given it its number and saved the album
//     file. Reported: median and slowest (goal: within 2 s).
//
//   build/bench/album_follow_bench
//   VOCALIO_ALBUM_SONGS=20000 shrinks the large album (for a quick look).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "album/AlbumList.h"
#include "album/AlbumUpdater.h"
#include "app/Main.h"
#include "bench/AlbumShown.h"
#include "bench/EventWait.h"
#include "bench/QuietStageServices.h"
#include "panel/CtrlPnl.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageHome.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const char* Self = nullptr;  // this program, for the processes of MemoryPerSong

int LargeAlbumSongs() {
    const char* songs = std::getenv("VOCALIO_ALBUM_SONGS");
    return songs ? std::atoi(songs) : 100000;
}

// An album folder written by the project's script.
class AlbumTree {
  public:
    AlbumTree(int songs, int folders) : Songs(songs) {
        const std::string command =
            "python3 '" VOCALIO_SOURCE_DIR "/scripts/make-album-tree.py' '" + Root + "' " +
            std::to_string(songs) + " " + std::to_string(folders);
        Made = std::system(command.c_str()) == 0;
    }
    const TTempFolder Temp{"vocalio-follow-bench"};
    const std::string Root = Temp.PathWithSlash();
    const int Songs;
    bool Made = false;
};

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

// In a process of its own: the program with this album folder; prints its songs and its
// resident memory once the album is built.
int ReportProgramMemory(const std::string& albumFolder) {
    int argc = 1;
    char name[] = "album_follow_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const TTempFolder home("vocalio-follow-bench-home");
    const TStageHome stageHome(QString::fromStdString(home.Path().string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(albumFolder));
    const TScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    const ScopedMidiDevices devices{
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()}};
    TVocalioMain stage({}, QuietStageServices());
    stage.show();
    TMusicListBox& list = stage.ControlPanel()->MusicListBox();
    if (!WaitForAlbumShown(list, std::chrono::minutes(5))) return 1;
    RunEventsFor(std::chrono::milliseconds(500));  // the windows drawn, the start's events handled
    std::printf("%zu %ld\n", list.Album().Count(), ResidentKb());
    return 0;
}

// Songs and resident KB of the program with this album, from a process of its own.
std::pair<double, double> ProgramMemory(const std::string& albumFolder) {
    const std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(Self) +
                                "' --program-memory='" + albumFolder + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return {-1, -1};
    double songs = -1, kb = -1;
    if (std::fscanf(out, "%lf %lf", &songs, &kb) != 2) songs = kb = -1;
    ::pclose(out);
    return {songs, kb};
}

void MemoryPerSong(benchmark::State& state) {
    const AlbumTree small(3, 1), large(LargeAlbumSongs(), 500);
    if (!small.Made || !large.Made) {
        state.SkipWithError("scripts/make-album-tree.py failed");
        return;
    }
    std::pair<double, double> few, many;
    for (auto _ : state) {
        few = ProgramMemory(small.Root);
        many = ProgramMemory(large.Root);
    }
    if (few.first != 3 || many.first != large.Songs) {
        state.SkipWithError("the program did not build the album");
        return;
    }
    state.counters["Songs"] = many.first;
    state.counters["RSS_3_MB"] = few.second / 1024;
    state.counters["RSS_large_MB"] = many.second / 1024;
    state.counters["bytes_per_song"] = (many.second - few.second) * 1024 / (many.first - 3);
}
BENCHMARK(MemoryPerSong)->Iterations(3)->Unit(benchmark::kMillisecond);

void CopiedSongToAlbumFile(benchmark::State& state) {
    const AlbumTree tree(LargeAlbumSongs(), 500);
    if (!tree.Made) {
        state.SkipWithError("scripts/make-album-tree.py failed");
        return;
    }
    TAlbum album;
    TAlbumUpdater updater(album);
    bool saved = false;
    TEventWait applied;
    updater.OnApplied = [&](const TAlbumUpdater::TApplied& what) {
        saved = saved || (what.Followed && what.FileWritten);
        if (saved || !updater.Building()) applied.Done();
    };
    updater.Build(tree.Root);
    if (!applied.Run(std::chrono::minutes(5))) {
        state.SkipWithError("the album was not built within 5 min");
        return;
    }
    // One of the folders, chosen once: Gênero/Artista NNN/.
    std::string folder;
    for (const auto& genre : fs::directory_iterator(tree.Root))
        if (genre.is_directory())
            for (const auto& artist : fs::directory_iterator(genre.path()))
                if (artist.is_directory() && folder.empty()) folder = artist.path().string() + "/";

    std::vector<double> ms;
    int copied = 0;
    for (auto _ : state) {
        saved = false;
        const std::string name = "Nova canção " + std::to_string(++copied) + ".kar";
        QElapsedTimer clock;
        clock.start();
        std::ofstream(folder + name, std::ios::binary) << std::string(30000, 'k');
        const auto left = [&clock] { return std::chrono::milliseconds(10000 - clock.elapsed()); };
        while (!saved && left().count() > 0 && applied.Run(left())) {
        }
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!saved) {
            state.SkipWithError("the album file was not saved within 10 s");
            return;
        }
    }
    TAlbumFileData file;
    std::ifstream in(tree.Root + std::string(AlbumFileName), std::ios::binary);
    if (!DecodeAlbumFile(std::string{std::istreambuf_iterator<char>(in), {}}, file) ||
        int(file.Numbers.size()) != tree.Songs + copied) {
        state.SkipWithError("the album file does not hold the songs copied in");
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["Songs"] = tree.Songs;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["slowest_ms"] = ms.back();
}
BENCHMARK(CopiedSongToAlbumFile)->Iterations(11)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Self = argv[0];
    const std::string memoryOf = "--program-memory=";
    if (argc == 2 && std::string(argv[1]).starts_with(memoryOf))
        return ReportProgramMemory(std::string(argv[1]).substr(memoryOf.size()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
