// The control panel's song list with an album of 20 000 songs, on the real stage off screen:
//   UnfoldToFirstPaint: from the folded panel, the list panel unfolds (ShowPanel2) and the panel
//     is painted. First_ms is a run's first unfold (in the first run, the process's first).
//   ScrollPage: one frame of paging through the list (Page Down or Page Up, as the scroll buttons
//     send) and its paint. Changing the selected song rebuilds its lyric preview, which reads the
//     song file: that is part of the frame.
//   Preview: the lyric preview of the selected song alone, the share of a frame that reads a file.
//   NumberLookup: the number field's check that a song number exists, and the list's entry of a
//     number, for numbers spread over the whole album; the time is per number.
//   build/bench/list_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "album/AlbumList.h"
#include "app/Main.h"
#include "bench/AlbumShown.h"
#include "bench/QuietStageServices.h"
#include "panel/CtrlPnl.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/stage/StageSong.h"
#include "tests/support/StageHome.h"

namespace fs = std::filesystem;

namespace {

constexpr int Artists = 25, Discs = 8, SongsPerDisc = 100;  // 20 000 songs
constexpr int Songs = Artists * Discs * SongsPerDisc;
constexpr int LyricVariants = 16;

// A song of four lines of eight syllables; the words differ from variant to variant.
std::string SongBytes(int variant) {
    static const char* const words[] = {"can", "ta",  "ri", "lo",  "mar", "sol",
                                        "lua", "vem", "ai", "meu", "bem", "flor"};
    std::vector<stagetest::TSyllableAt> syllables;
    for (int i = 0; i < 32; ++i) {
        const std::string word = words[(variant * 5 + i * 7) % 12];
        syllables.push_back({uint32_t(1000 + 300 * i), (i % 8 == 0 ? "/" : " ") + word,
                             uint8_t(60 + (variant + i) % 12), 250});
    }
    return stagetest::KaraokeFile(syllables, true, 12000);
}

// Titles of varied length; about one in ten is too long for the list's line and is cut.
std::string Title(int song) {
    static const char* const names[] = {"Amor",  "Saudade", "Luar do Sertão", "Canção da Estrada",
                                        "Noite", "Ciranda", "Marcha",         "Sonho de Verão"};
    std::string title =
        names[song * 7 % 8] + std::string(" ") + std::to_string(song * 7919 % 20011);
    if (song % 10 == 3)
        title += " (ao vivo no festival de inverno, com a orquestra e o coro da cidade)";
    return title;
}

// Artista_7/Disco_3/Faixa_42 - <title>.kar under the album folder.
void WriteSongTree(const QString& albumFolder) {
    std::vector<std::string> variants;
    for (int v = 0; v < LyricVariants; ++v) variants.push_back(SongBytes(v));
    int song = 0;
    for (int a = 0; a < Artists; ++a)
        for (int d = 0; d < Discs; ++d) {
            const std::string folder = albumFolder.toStdString() + "Artista_" + std::to_string(a) +
                                       "/Disco_" + std::to_string(d) + "/";
            fs::create_directories(folder);
            for (int s = 0; s < SongsPerDisc; ++s, ++song)
                fixtures::WriteFile(
                    folder + "Faixa_" + std::to_string(s) + " - " + Title(song) + ".kar",
                    variants[size_t(song % LyricVariants)]);
        }
}

// The stage in a home of its own whose album folder holds the songs; made once for the process,
// so that every benchmark finds the album built.
class TListStage {
  public:
    TListStage() {
        WriteSongTree(QDir(FFolder.path()).filePath(QStringLiteral("album/")));
        FStage.emplace(QStringList(), QuietStageServices());
        FStage->show();
        // The album is built on a worker thread; its result comes through the event loop.
        WaitForAlbumShown(List(), std::chrono::minutes(5));
    }
    TFrmControlPanel& Panel() { return *FStage->ControlPanel(); }
    TMusicListBox& List() { return Panel().MusicListBox(); }

  private:
    QTemporaryDir FFolder;
    TStageHome FHome{FFolder.path()};
    ScopedMidiDevices FDevices{
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()}};
    std::optional<TVocalioMain> FStage;
};

std::unique_ptr<TListStage> TheStage;

TListStage& Stage() {
    if (!TheStage) TheStage = std::make_unique<TListStage>();
    return *TheStage;
}

// Pending layouts and resizes first, then a paint of the widget and its children, now.
void PaintNow(QWidget& widget) {
    QCoreApplication::sendPostedEvents();
    widget.repaint();
}

// Counts the paints of the widgets it watches: a frame that painted nothing measured nothing.
class TPaintCount : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Paints;
        return false;
    }
    int64_t Paints = 0;
};

bool AlbumReady(benchmark::State& state, TListStage& stage) {
    if (stage.List().Album().Count() == size_t(Songs)) return true;
    state.SkipWithError("the album was not built with every song");
    return false;
}

double Ms(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

void UnfoldToFirstPaint(benchmark::State& state) {
    TListStage& stage = Stage();
    if (!AlbumReady(state, stage)) return;
    TFrmControlPanel& panel = stage.Panel();
    using TClock = std::chrono::steady_clock;
    std::optional<double> firstMs;
    TPaintCount listPaints;
    stage.List().viewport()->installEventFilter(&listPaints);
    for (auto _ : state) {
        panel.HidePanel2();
        PaintNow(panel);
        const TClock::time_point start = TClock::now();
        panel.ShowPanel2();
        PaintNow(panel);
        const TClock::duration elapsed = TClock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (!firstMs) firstMs = Ms(elapsed);
    }
    stage.List().viewport()->removeEventFilter(&listPaints);
    if (!panel.ListShown() || panel.PreviewText().isEmpty() ||
        listPaints.Paints < state.iterations())
        state.SkipWithError("the list panel did not unfold and paint with a preview");
    state.counters["First_ms"] = firstMs.value_or(0);
}
BENCHMARK(UnfoldToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

// Pages down for a stretch, then back up, so the list never reaches its end.
void ScrollPage(benchmark::State& state) {
    TListStage& stage = Stage();
    if (!AlbumReady(state, stage)) return;
    TFrmControlPanel& panel = stage.Panel();
    TMusicListBox& list = stage.List();
    panel.ShowPanel2();
    list.setCurrentIndex(list.model()->index(Songs / 2, 0));
    PaintNow(panel);
    constexpr int Stretch = 100;
    int frame = 0, stuck = 0;
    TPaintCount listPaints;
    list.viewport()->installEventFilter(&listPaints);
    for (auto _ : state) {
        const int row = list.currentIndex().row();
        panel.ScrollList(frame++ / Stretch % 2 == 1);
        PaintNow(list);
        if (list.currentIndex().row() == row) ++stuck;
    }
    list.viewport()->removeEventFilter(&listPaints);
    if (stuck > 0 || listPaints.Paints < state.iterations())
        state.SkipWithError("a page did not move the selection or paint the list");
}
BENCHMARK(ScrollPage)->Unit(benchmark::kMillisecond)->MinTime(3);

void Preview(benchmark::State& state) {
    TListStage& stage = Stage();
    if (!AlbumReady(state, stage)) return;
    TFrmControlPanel& panel = stage.Panel();
    TMusicListBox& list = stage.List();
    panel.ShowPanel2();
    int row = 0;
    for (auto _ : state) {
        state.PauseTiming();
        row = (row + 997) % Songs;
        {
            const QSignalBlocker quiet(list.selectionModel());
            list.setCurrentIndex(list.model()->index(row, 0));
        }
        state.ResumeTiming();
        panel.MusicListBoxClick();
    }
    if (panel.PreviewText().isEmpty()) state.SkipWithError("the preview is empty");
}
BENCHMARK(Preview)->Unit(benchmark::kMillisecond)->MinTime(3);

// Numbers spread over 1..20000, one per iteration.
std::vector<QString> SpreadNumbers() {
    std::vector<QString> numbers;
    for (int i = 0; i < Songs; ++i) numbers.push_back(QString::number(i * 7919 % Songs + 1));
    return numbers;
}

void NumberLookup(benchmark::State& state) {
    TListStage& stage = Stage();
    if (!AlbumReady(state, stage)) return;
    const TFrmControlPanel& panel = stage.Panel();
    const TMusicListBox& list = stage.List();
    const std::vector<QString> numbers = SpreadNumbers();
    size_t next = 0;
    int64_t misses = 0;
    for (auto _ : state) {
        const QString& number = numbers[next];
        next = (next + 1) % numbers.size();
        const bool exists = panel.ExistMusicNumber(number);
        const TMusicInfoPtr info = list.FindByNumber(number);
        benchmark::DoNotOptimize(info);
        if (!exists || !info) ++misses;
    }
    if (misses > 0) state.SkipWithError("a number of the album was not found");
}
BENCHMARK(NumberLookup)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The offscreen platform tells of every shape given to the panel's window, each time it folds.
QtMessageHandler PreviousHandler = nullptr;
void QuietShapeWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    PreviousHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Off screen, and no PulseAudio server answers: the mixer sliders act on nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PreviousHandler = qInstallMessageHandler(QuietShapeWarnings);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheStage.reset();
    return 0;
}
