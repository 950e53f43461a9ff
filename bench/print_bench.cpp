// Printing a large album's song list to PDF: 20 000 songs in 40 folders.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPrinter>

#include "panel/PrintAlbum.h"
#include "tests/support/TempFolder.h"

namespace {

void BM_PrintAlbumToPdf(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "print_bench";
    static char* argv[] = {name, nullptr};
    // Built once and never deleted, with static argc and argv, because Qt needs them to stay valid
    // for as long as the application lives.
    if (!QApplication::instance()) new QApplication(argc, argv);

    TPrintSnapshot album;
    album.AlbumFolder = "/songs/";
    album.When = QDateTime::currentDateTime();
    // The 20 000 songs go round the 40 folders by i % 40, and each is numbered from i + 1: the
    // first goes to "Pasta 0" with PadNumber6(1).
    for (int i = 0; i < 20000; ++i)
        album.Songs.push_back({"/songs/Pasta " + std::to_string(i % 40) + "/",
                               "Cantiga de roda numero " + std::to_string(i) + ".kar",
                               DisplayNumber(PadNumber6(i + 1))});
    TTempFolder folder("print-bench");
    for (auto _ : state) {
        // A fresh printer each iteration, so every run writes the whole PDF again over the same
        // file.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(folder.PathWithSlash()) + "album.pdf");
        if (!TAlbumPrint::PrintToPrinter(album, printer).Ok) state.SkipWithError("failed");
    }
}
// The process's CPU time, so work that Qt does on its own threads is counted too.
BENCHMARK(BM_PrintAlbumToPdf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
