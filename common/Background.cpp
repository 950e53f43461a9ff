#include "common/Background.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>

#include "common/Reg.h"
#include "common/Utils.h"

namespace {

// Pictures up to this size in both directions are tiled, larger ones stretched.
constexpr int MaxTileSide = 100;

bool IsJpegName(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

}  // namespace

QString PictureDialogTitle() {
    return TranslateText("Escolha a imagem de fundo");
}

QString PictureDialogFilter() {
    return TranslateText("Arquivos de imagem (*.bmp *.jpg);;Todos os tipos de arquivo (*)");
}

QString NoJpegPicturesText() {
    return TranslateText("Não existem imagens JPG na pasta escolhida");
}

QImage LoadPictureFile(const QString& path, const QSize& stage) {
    QImage picture;
    if (IsJpegName(path)) {
        // Decoding scaled to the stage only for stages larger than a tile, so that the tiling
        // rule still sees a large photo as large.
        const bool scale = stage.width() > MaxTileSide && stage.height() > MaxTileSide;
        picture = LoadJpegFile(path, scale ? stage : QSize());
    } else {
        QImageReader reader(path);
        picture = reader.read();
        if (picture.isNull())
            throw EPictureLoad(QStringLiteral("Não foi possível abrir a imagem %1 (%2)")
                                   .arg(path, reader.errorString())
                                   .toStdString());
    }
    // Tiling a picture with no width or height would never cover the stage.
    if (picture.width() <= 0 || picture.height() <= 0)
        throw EPictureLoad(QStringLiteral("A imagem %1 não tem pixels").arg(path).toStdString());
    return picture;
}

void DrawBackground(const QImage& picture, QImage& stage) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0 || stage.isNull()) return;
    if (picture.width() <= MaxTileSide && picture.height() <= MaxTileSide) {
        TileBitmap(picture, stage);
        return;
    }
    QPainter painter(&stage);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(stage.rect(), picture);
}

void LoadBackgroundImage(const QString& path, QImage& stage) {
    DrawBackground(LoadPictureFile(path, stage.size()), stage);
}

QStringList FindJpegPictures(const QString& folder) {
    if (folder.isEmpty()) return {};
    // Name filters match without regard to letter case: "*.jpg" takes ".JPG" and ".Jpg" too.
    QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    // The file system lists in no fixed order: name order, as a person would sort them.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    QStringList paths;
    for (const QString& name : names) paths << WithSlash(folder) + name;
    return paths;
}

void TSlideShow::SetImageDir(const QString& folder) {
    FImageDir = WithSlash(folder);
    FPictureList.reset();
}

bool TSlideShow::BuildPictureList() {
    const QStringList pictures = FindJpegPictures(FImageDir);
    if (pictures.isEmpty()) return false;
    FPictureList = pictures;
    return true;
}

bool TSlideShow::ChooseImageDir(const QString& folder) {
    const QString previous = FImageDir;
    const std::optional<QStringList> previousList = FPictureList;
    SetImageDir(folder);
    if (!BuildPictureList()) {
        FImageDir = previous;
        FPictureList = previousList;
        return false;
    }
    TReg().WriteString("ImageDir", FImageDir);
    return true;
}

bool TSlideShow::ChangeImage(QImage& stage) {
    // At the end of a pass the list is built anew at once, so the wait after the last picture
    // already shows the first one again.
    if (!FPictureList || FPictureList->isEmpty()) {
        FPictureList.reset();
        BuildPictureList();
    }
    if (!FPictureList) return false;  // no pictures: the fixed picture stays
    const QString path = FPictureList->takeFirst();
    try {
        LoadBackgroundImage(path, stage);
        FShownPicture = path;
        return true;
    } catch (const EPictureLoad&) {
        return false;  // a broken photo is skipped
    }
}
