// Loading a background photo onto the stage: a 6000 x 4000 JPEG (24 megapixels, as a phone
// takes them) decoded scaled and stretched over a 1920 x 1080 stage.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "common/Background.h"
#include "tests/support/TempFolder.h"

namespace {

// Makes a 6000 x 4000 photo once, saves it as a JPEG, then times LoadBackgroundImage filling the
// same 1920 x 1080 stage on every pass, so every pass writes into one reused buffer.
void BM_LoadLargePhotoOntoStage(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "background_bench";
    static char* argv[] = {name, nullptr};
    // The application is made only when none exists yet and lives until the process ends; the
    // static argc and argv outlive it as Qt requires.
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);

    TTempFolder folder("background-bench");
    const QString path = QString::fromStdString(folder.PathWithSlash()) + "photo.jpg";
    {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, QColor(20, 40, 120));
        gradient.setColorAt(1, QColor(230, 160, 40));
        painter.fillRect(photo.rect(), gradient);
        // 400 coloured squares give the JPEG detail to decode; for example, i = 10 puts one at
        // (7330 % 5900, 3970 % 3900) = (1430, 70).
        for (int i = 0; i < 400; ++i)
            painter.fillRect((i * 733) % 5900, (i * 397) % 3900, 100, 100,
                             QColor::fromHsv((i * 37) % 360, 200, 220));
        // Ending the painter finishes the drawing before saving; the block's end frees the 96 MB
        // image before timing starts.
        painter.end();
        photo.save(path, "JPG", 90);
    }
    QImage stage(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        LoadBackgroundImage(path, stage);
        benchmark::DoNotOptimize(stage.bits());
    }
}
// A flat gray photo times LoadJpegFile alone, decoding toward a 1920 x 1080 size without the
// stage.
void BM_DecodeOnly(benchmark::State& state) {
    TTempFolder folder("background-bench");
    const QString path = QString::fromStdString(folder.PathWithSlash()) + "photo.jpg";
    QImage photo(6000, 4000, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    photo.save(path, "JPG", 90);
    for (auto _ : state) benchmark::DoNotOptimize(LoadJpegFile(path, QSize(1920, 1080)).bits());
}
// Process CPU time adds up the work of every thread, so decoding on other threads counts too.
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LoadLargePhotoOntoStage)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
