// svg-to-jpeg SOURCE.svg WIDTHxHEIGHT OUT.jpg: draws one of our SVG pictures at the given size and
// saves it as a JPEG (quality 90). Used by scripts/make-background.sh for the built-in stage
// background, which the stage decodes as a JPEG like any picture the user chooses.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList size = args.size() == 4 ? args[2].split('x') : QStringList();
    bool wide = false, high = false;
    const int width = size.size() == 2 ? size[0].toInt(&wide) : 0;
    const int height = size.size() == 2 ? size[1].toInt(&high) : 0;
    if (!wide || !high || width < 1 || height < 1) {
        std::fprintf(stderr, "usage: svg-to-jpeg SOURCE.svg WIDTHxHEIGHT OUT.jpg\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg-to-jpeg: %s is not a readable SVG picture\n",
                     qPrintable(args[1]));
        return 1;
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(args[3], "JPG", 90)) {
        std::fprintf(stderr, "svg-to-jpeg: cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
