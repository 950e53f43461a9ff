// Building an album of 20 000 songs in a tree of nested folders: the first time (no album file)
// and again with the album file the first build saved. Peak memory is the process's maximum
// resident set size (run one benchmark per process to see each one's own peak):
//   build/bench/album_bench --benchmark_filter=FirstBuild
//   build/bench/album_bench --benchmark_filter=Rebuild
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "album/Album.h"
#include "tests/support/TempFolder.h"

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

}  // namespace

BENCHMARK_MAIN();
