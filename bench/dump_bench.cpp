// The song dump against a C reader: `vocalio-info --json` and `midicsv` (Debian package midicsv)
// each turn the same large song (the dense 16-track song, about 900 000 events, 3.3 MB) into
// text sent to /dev/null, as whole processes, taking turns, in the same run. Reported: the
// median wall time of each over the runs and their ratio (goal: at most 1).
//
//   build/bench/dump_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "bench/DenseSong.h"
#include "bench/Stats.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

// Wall time in ms of the program with its output to /dev/null; negative when it failed.
double RunMs(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_DumpAgainstMidicsv(benchmark::State& state) {
    TTempFolder temp("vocalio-dump");
    const std::string song = (temp.Path() / "dense.mid").string();
    std::ofstream(song, std::ios::binary) << bench::DenseSongBytes(280);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(RunMs({VOCALIO_INFO_PROGRAM, "--json", song}));
        theirs.push_back(RunMs({"midicsv", song}));
    }
    if (std::min(Median(ours), Median(theirs)) < 0) {
        state.SkipWithError("a program failed (is midicsv installed?)");
        return;
    }
    state.counters["vocalio_info_ms"] = Median(ours);
    state.counters["midicsv_ms"] = Median(theirs);
    state.counters["ratio"] = Median(ours) / Median(theirs);
}

}  // namespace

BENCHMARK(BM_DumpAgainstMidicsv)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
