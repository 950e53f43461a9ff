// Building albums.
//
//   RebuildAgainstFind: a karaoke house's album, 100 000 songs in 500 folders with accented names
//     (scripts/make-album-tree.py), rebuilt with its album file by `vocalio-info --album` as
//     whole processes, taking turns with `find TREE | sort` over the same tree in the same run.
//     Reported: the median wall time of each and their ratio (goal: at most 1.5), and the same for
//     processor time (less disturbed by other work on the machine), for the rebuild that finds
//     the album as its file holds it (the file is left alone) and for the first build (no album
//     file yet; the file is written).
//   FirstBuild, Rebuild: 20 000 songs in nested folders, in this process, the first time (no
//     album file) and again with the album file the first build saved. Peak memory is the
//     process's maximum resident set size (run one benchmark per process to see each one's own
//     peak): build/bench/album_bench --benchmark_filter=FirstBuild
//
//   build/bench/album_bench [--benchmark_filter=RebuildAgainstFind]
//   VOCALIO_ALBUM_SONGS=20000 shrinks the large album (for a quick look).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "album/Album.h"
#include "bench/Stats.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int Artists = 25, Discs = 8, SongsPerDisc = 100;  // 20 000 songs
const std::vector<std::string> Extensions = {".kar", ".mid", ".st3"};

// Artista_07/Disco_3/Faixa_042 - Canção.kar, with a few other files in the way.
class SongTree {
  public:
    SongTree() {
        const char* kinds[] = {".kar", ".mid", ".KAR", ".st3"};
        for (int a = 0; a < Artists; ++a) {
            for (int d = 0; d < Discs; ++d) {
                const std::string folder =
                    Root + "Artista_" + std::to_string(a) + "/Disco_" + std::to_string(d) + "/";
                fs::create_directories(folder);
                std::ofstream(folder + "capa.jpg") << "x";
                for (int s = 0; s < SongsPerDisc; ++s)
                    std::ofstream(folder + "Faixa_" + std::to_string(s) + " - Canção" +
                                  kinds[s % 4]);
            }
        }
    }
    std::string AlbumFile() const { return Root + std::string(AlbumFileName); }
    const TTempFolder Temp{"vocalio-album-bench"};
    const std::string Root = Temp.PathWithSlash();
};

const SongTree& Tree() {
    static const SongTree tree;
    return tree;
}

void ReportMemory(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["PeakRSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void FirstBuild(benchmark::State& state) {
    const SongTree& tree = Tree();
    size_t songs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(tree.AlbumFile());
        state.ResumeTiming();
        TAlbum album;
        album.BuildFromFolder(tree.Root, Extensions);
        songs = album.Count();
    }
    state.counters["Songs"] = static_cast<double>(songs);
    ReportMemory(state);
}
BENCHMARK(FirstBuild)->Unit(benchmark::kMillisecond)->MinTime(3);

void Rebuild(benchmark::State& state) {
    const SongTree& tree = Tree();
    if (!fs::exists(tree.AlbumFile())) TAlbum().BuildFromFolder(tree.Root, Extensions);
    size_t songs = 0;
    for (auto _ : state) {
        TAlbum album;  // a new run of the program: the numbers come from the album file
        album.BuildFromFolder(tree.Root, Extensions);
        songs = album.Count();
    }
    state.counters["Songs"] = static_cast<double>(songs);
    state.counters["AlbumFile_KB"] = static_cast<double>(fs::file_size(tree.AlbumFile())) / 1024.0;
    ReportMemory(state);
}
BENCHMARK(Rebuild)->Unit(benchmark::kMillisecond)->MinTime(3);

// ---- against the walk --------------------------------------------------------------------------

// The large album, written once by the project's script.
class HouseAlbum {
  public:
    HouseAlbum() {
        const char* songs = std::getenv("VOCALIO_ALBUM_SONGS");
        Songs = songs ? std::atoi(songs) : 100000;
        const std::string command = "python3 '" VOCALIO_SOURCE_DIR
                                    "/scripts/make-album-tree.py' '" +
                                    Root + "' " + std::to_string(Songs);
        Made = std::system(command.c_str()) == 0;
    }
    std::string AlbumFile() const { return Root + std::string(AlbumFileName); }
    const TTempFolder Temp{"vocalio-house-album"};
    const std::string Root = Temp.PathWithSlash();
    int Songs = 0;
    bool Made = false;
};

double ChildrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct TRun {
    double WallMs;  // negative when the command failed
    double CpuMs;   // of all its processes
};

// A command run by the shell with its output to /dev/null.
TRun Run(const std::string& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string shell = "/bin/sh", option = "-c", text = command;
    char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
    const double cpuBefore = ChildrenCpuMs();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    const double cpu = ChildrenCpuMs() - cpuBefore;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, cpu};
    return {std::chrono::duration<double, std::milli>(end - start).count(), cpu};
}

void RebuildAgainstFind(benchmark::State& state) {
    static const HouseAlbum album;
    if (!album.Made) {
        state.SkipWithError("scripts/make-album-tree.py failed");
        return;
    }
    const bool first = state.range(0) == 0;
    const std::string build = "'" VOCALIO_INFO_PROGRAM "' --album '" + album.Root + "'";
    const std::string walk = "find '" + album.Root + "' | sort";
    if (!first && !fs::exists(album.AlbumFile())) Run(build);
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            fs::remove(album.AlbumFile());
            state.ResumeTiming();
        }
        const auto writtenBefore = fs::exists(album.AlbumFile())
                                       ? fs::last_write_time(album.AlbumFile())
                                       : fs::file_time_type::min();
        const TRun rebuilt = Run(build), walked = Run(walk);
        ours.push_back(rebuilt.WallMs);
        oursCpu.push_back(rebuilt.CpuMs);
        theirs.push_back(walked.WallMs);
        theirsCpu.push_back(walked.CpuMs);
        if (!first && fs::last_write_time(album.AlbumFile()) != writtenBefore) {
            state.SkipWithError("the rebuild wrote the album file again");
            return;
        }
    }
    if (std::min(Median(ours), Median(theirs)) < 0) {
        state.SkipWithError("a command failed");
        return;
    }
    state.counters["Songs"] = album.Songs;
    state.counters["vocalio_info_ms"] = Median(ours);
    state.counters["find_sort_ms"] = Median(theirs);
    state.counters["ratio"] = Median(ours) / Median(theirs);
    // The processor time of each, which other work on the machine disturbs less.
    state.counters["vocalio_info_cpu_ms"] = Median(oursCpu);
    state.counters["find_sort_cpu_ms"] = Median(theirsCpu);
    state.counters["cpu_ratio"] = Median(oursCpu) / Median(theirsCpu);
}
BENCHMARK(RebuildAgainstFind)
    ->ArgName("first")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
