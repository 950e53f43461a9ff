// The phones' remote, over an album of 20 000 songs:
//   SearchIndex: one search of the server thread's index (Median_ms, P99_ms over typical queries:
//     letters as typed, words, numbers, nothing found).
//   SearchAnswer: the same searches as a phone makes them, over HTTP on loopback: from sending the
//     request to the last byte of the answer.
//   StageFrames/0 and /20: the real stage off screen with the remote on, a 16 ms frame timer on
//     its GUI thread, each frame repainting the whole stage, for 5 s, with no phone or with 20
//     phones searching as they type (one search every 150 ms each, and the queue every 5 s).
//     FrameMedian_ms and FrameP99_ms are the times between frames, RepaintMedian_ms and
//     RepaintP99_ms the stage's repaint; Answers the searches answered meanwhile.
//   build/bench/remote_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "album/Album.h"
#include "app/Main.h"
#include "bench/EventWait.h"
#include "common/Reg.h"
#include "platform/AudioCapture.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PulseMixer.h"
#include "remote/PhoneRemote.h"
#include "remote/SongSearch.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Exactly 18 words: Album and SongTree both pick from them modulo 18.
const char* const Words[] = {"Amor",    "Canção", "Mar",    "Saudade", "Coração", "Noite",
                             "Estrela", "Sertão", "Lua",    "Samba",   "Rosa",    "Vento",
                             "Paixão",  "Céu",    "Menina", "Viola",   "Brasil",  "Sonho"};
// Cycled in order by the searches. They include a single letter, partial words, numbers and a
// query that is meant to find nothing.
const char* const Queries[] = {
    "a",    "am",    "amo",    "amor",         "cancao", "coracao de", "12",
    "1234", "19999", "lua ro", "sertao viola", "samba",  "xyzzy",      "estrela do"};

// Three or four words each, in 40 folders.
std::vector<TRemoteSong> Album() {
    // Song n gets 3 words when n is even and 4 when it is odd. Word w is Words[(n*7 + w*13 + n/18)
    // % 18], so n = 1 gives indices 7, 20 % 18 = 2, 15 and 10: "Sertão Mar Viola Rosa", in folder
    // "Artista 1/Disco".
    std::vector<TRemoteSong> songs;
    for (int n = 1; n <= 20000; ++n) {
        QString title;
        for (int w = 0; w < 3 + n % 2; ++w)
            title += QString::fromUtf8(Words[(n * 7 + w * 13 + n / 18) % 18]) + ' ';
        songs.push_back({n, title.trimmed(), QStringLiteral("Artista %1/Disco").arg(n % 40)});
    }
    return songs;
}

// Falls back to the offscreen platform when there is no display. The one application is built on
// the first call and shared by every benchmark after it.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "remote_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Takes a copy, so the caller's order is kept. It returns 0 when empty, and otherwise the value at
// index min(size - 1, p * size): with 100 values, p = 0.5 gives index 50 and p = 0.99 gives index
// 99, the largest.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The index is built once, outside the timed loop. Found is the average number of results per
// search, with 50 passed to every Find.
void SearchIndex(benchmark::State& state) {
    const TSongIndex index(Album());
    std::vector<double> times;
    size_t query = 0, found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found += index.Find(QString::fromUtf8(Queries[query++ % std::size(Queries)]), 50).size();
        times.push_back(MsSince(start));
    }
    state.counters["Median_ms"] = Percentile(times, 0.5);
    state.counters["P99_ms"] = Percentile(times, 0.99);
    state.counters["Found"] = double(found) / double(times.size());
}
BENCHMARK(SearchIndex)->Unit(benchmark::kMillisecond)->MinTime(3);

// Serves the same 20 000 songs. Every reservation is refused and the waiting queue is always
// empty.
class TAlbumDesk : public IReservationDesk {
  public:
    std::vector<TRemoteSong> Songs = Album();
    std::vector<TRemoteSong> AlbumSongs() const override { return Songs; }
    std::optional<int> Reserve(int) override { return std::nullopt; }
    std::vector<TRemoteSong> Waiting() const override { return {}; }
};

// A search as a phone sends it: the query percent-encoded.
std::string SearchRequest(const char* query, const QString& code) {
    return rawhttp::Get(
        "/api/songs?q=" + QUrl::toPercentEncoding(QString::fromUtf8(query)).toStdString() +
        "&code=" + code.toStdString());
}

// The request string is built before the clock starts, so only the loopback exchange is timed. Any
// answer other than 200 ends the run with an error.
void SearchAnswer(benchmark::State& state) {
    Application();
    TAlbumDesk desk;
    TPhoneRemote::TOptions options;
    // Raised so that the remote's pacing of one address does not refuse these back-to-back
    // searches.
    options.Guard.RequestsPerSecond = 1e6;  // one phone asking far faster than a person types
    options.RuntimeFolder =
        QString::fromStdString(TTempFolder("vocalio-remote-bench").Path().string());
    TPhoneRemote remote(desk, options);
    QString error;
    if (!remote.Start(0, error)) return state.SkipWithError(qPrintable(error));
    std::vector<double> times;
    size_t query = 0;
    for (auto _ : state) {
        const std::string request =
            SearchRequest(Queries[query++ % std::size(Queries)], remote.Code());
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = rawhttp::Exchange(remote.Port(), request);
        times.push_back(MsSince(start));
        if (rawhttp::Status(answer) != 200) return state.SkipWithError("search refused");
    }
    state.counters["Median_ms"] = Percentile(times, 0.5);
    state.counters["P99_ms"] = Percentile(times, 0.99);
}
BENCHMARK(SearchAnswer)->Unit(benchmark::kMillisecond)->MinTime(3);

// A connection from phone p's own address (127.0.0.10 + p): each phone is paced on its own.
int PhoneSocket(int p, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 9 + uint32_t(p));
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// 25 artists x 8 discs x 100 songs.
class SongTree {
  public:
    SongTree() {
        for (int a = 0; a < 25; ++a)
            for (int d = 0; d < 8; ++d) {
                const std::string folder =
                    Root + "Artista_" + std::to_string(a) + "/Disco_" + std::to_string(d) + "/";
                fs::create_directories(folder);
                for (int s = 0; s < 100; ++s)
                    std::ofstream(folder + Words[(a + d + s) % 18] + "_" + std::to_string(s) +
                                  "_Canção.kar");
            }
        TAlbum().BuildFromFolder(Root, {".kar", ".mid", ".st3"});
    }
    const TTempFolder Temp{"vocalio-remote-bench-songs"};
    const std::string Root = Temp.PathWithSlash();
};

void StageFrames(benchmark::State& state) {
    Application();
    // Static, so the files and the album are built once for both phone counts and kept until the
    // program ends.
    static const SongTree tree;
    const TTempFolder settings("vocalio-remote-bench-settings");
    // Settings are written before the stage is constructed so that it starts with this album and
    // with the remote enabled.
    TReg::SetSettingsFolder(QString::fromStdString(settings.Path().string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(tree.Root));
    TReg().WriteInteger("OutputPortNo", 0);
    TReg().WriteBool("First Time", false);
    TReg().WriteBool("RemoteEnabled", true);
    TReg().WriteInteger("RemotePort", 0);  // a free port
    const ScopedMidiDevices devices{
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()}};
    TStageServices services;
    services.Microphone.Capture = std::make_unique<TFakeCapture>();
    services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
    services.ShowMessage = [](const QString&) {};
    TVocalioMain stage({}, std::move(services));
    stage.show();
    TPhoneRemote& remote = *stage.PhoneRemote();
    if (!remote.Running()) return state.SkipWithError("the remote did not start");
    const int phones = int(state.range(0));
    std::vector<double> frames, repaints;
    std::atomic<int> answers = 0;
    for (auto _ : state) {
        // The flag and the threads are made new each iteration. The answers keep counting across
        // iterations, but there is only one iteration.
        std::atomic<bool> searching = true;
        std::vector<std::thread> threads;
        for (int p = 0; p < phones; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; searching; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    const std::string request =
                        i % 33 == 0
                            ? rawhttp::Get("/api/queue?code=" + remote.Code().toStdString())
                            : SearchRequest(Queries[(p + i) % std::size(Queries)], remote.Code());
                    const int fd = PhoneSocket(p, remote.Port());
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                    answers += rawhttp::Status(rawhttp::ReadAll(fd)) == 200;
                    ::close(fd);
                    // Pads each request out to a 150 ms period. A request slower than that gives a
                    // negative duration, and the next one follows at once.
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(150) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start));
                }
            });
        // The frame time is measured from the start of one repaint to the next timeout, and the
        // repaint time is measured separately. The first frame counts from the setup just before
        // start().
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        frame.setInterval(16);
        auto last = std::chrono::steady_clock::now();
        QObject::connect(&frame, &QTimer::timeout, [&] {
            frames.push_back(MsSince(last));
            last = std::chrono::steady_clock::now();
            stage.repaint();
            repaints.push_back(MsSince(last));
        });
        frame.start();
        // The GUI thread's events run for 5 s, so the frame timer fires while the phones search.
        RunEventsFor(std::chrono::seconds(5));
        frame.stop();
        // The timer stops before the phones do. The threads check the flag only between requests,
        // so join waits for each one's current request and its sleep to finish.
        searching = false;
        for (std::thread& t : threads) t.join();
    }
    state.counters["FrameMedian_ms"] = Percentile(frames, 0.5);
    state.counters["FrameP99_ms"] = Percentile(frames, 0.99);
    state.counters["RepaintMedian_ms"] = Percentile(repaints, 0.5);
    state.counters["RepaintP99_ms"] = Percentile(repaints, 0.99);
    state.counters["Answers"] = double(answers);
    stage.close();
}
BENCHMARK(StageFrames)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
