// svg-to-image SOURCE.svg WIDTHxHEIGHT OUT.jpg|OUT.png: draws one of our SVG pictures at the given
// size. A JPEG (quality 90) is drawn on black: scripts/make-background.sh makes the stage's
// built-in background with it, which the stage decodes as a JPEG like any picture the user
// chooses. A PNG keeps the picture's transparency: the build makes the program's 256-pixel icon
// with it.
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
    const bool png = args.size() == 4 && args[3].endsWith(".png", Qt::CaseInsensitive);
    const bool jpeg = args.size() == 4 && (args[3].endsWith(".jpg", Qt::CaseInsensitive) ||
                                           args[3].endsWith(".jpeg", Qt::CaseInsensitive));
    if (!wide || !high || width < 1 || height < 1 || !(png || jpeg)) {
        std::fprintf(stderr, "usage: svg-to-image SOURCE.svg WIDTHxHEIGHT OUT.jpg|OUT.png\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg-to-image: %s is not a readable SVG picture\n",
                     qPrintable(args[1]));
        return 1;
    }
    QImage image(width, height, png ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.fill(png ? Qt::transparent : Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!(png ? image.save(args[3], "PNG") : image.save(args[3], "JPG", 90))) {
        std::fprintf(stderr, "svg-to-image: cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
