#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/JpegImage.h"

// The stage's background pictures: a fixed picture (a BMP or JPEG file) and the slide show of a
// folder of JPEG photos, each drawn once into the stage bitmap. A picture of at most 100 x 100
// pixels is tiled over the stage; a larger one is stretched over it (the aspect ratio is not
// kept). JPEG photos are scaled while decoding, so a 24-megapixel photo costs little.
//
// The stage does the rest around a change: it holds its lyric timer off meanwhile, redraws the
// panel's border, repaints and lets the lyric capture its new backgrounds.

// The picture dialog's title and filter.
QString PictureDialogTitle();
QString PictureDialogFilter();
// Shown when the chosen picture folder holds no ".jpg" file.
QString NoJpegPicturesText();

// Reads a picture file: ".jpg" and ".jpeg" through the JPEG decoder (scaled down while decoding
// as far as `stage` allows), anything else (BMP) through Qt's readers. A file that cannot be read
// or decoded, or a picture 0 pixels wide or high, throws EPictureLoad naming the file.
QImage LoadPictureFile(const QString& path, const QSize& stage);

// Covers the stage with the picture: tiled from the top-left corner when it is at most 100 x 100,
// stretched otherwise. An empty picture leaves the stage as it is.
void DrawBackground(const QImage& picture, QImage& stage);

// LoadPictureFile and DrawBackground in one: the stage is only touched once the picture has
// been read. Throws EPictureLoad.
void LoadBackgroundImage(const QString& path, QImage& stage);

// The ".jpg" files of a folder (any letter case; ".jpeg" is not taken), as full paths in name
// order without regard to letter case. Empty for an empty or missing folder.
QStringList FindJpegPictures(const QString& folder);

// The slide show: the folder's pictures in turn, once each, then again from the first.
class TSlideShow {
  public:
    // The folder ("ImageDir"), with a trailing "/", or empty for no slide show.
    const QString& ImageDir() const { return FImageDir; }
    // Sets the folder and starts its show over at the next change.
    void SetImageDir(const QString& folder);

    // Fills the list of pictures still to show from the folder; false (the old list staying)
    // when it has none.
    bool BuildPictureList();
    // The folder the user chose in the options menu: when it has pictures it becomes the show's
    // folder, is stored in the settings ("ImageDir") and true is returned; otherwise everything
    // stays as it was and the caller shows NoJpegPicturesText(). May throw ERegistry.
    bool ChooseImageDir(const QString& folder);

    // The next picture of the show into the stage (at each wait state of the cue light). True
    // when the stage got a new picture; a picture that cannot be read is skipped (false), and so
    // is a folder without pictures, which leaves the fixed picture in place.
    bool ChangeImage(QImage& stage);

    // Pictures not yet shown in this pass; unset before the first change.
    const std::optional<QStringList>& PictureList() const { return FPictureList; }
    // The picture ChangeImage drew last; empty before.
    const QString& ShownPicture() const { return FShownPicture; }

  private:
    QString FImageDir;
    std::optional<QStringList> FPictureList;
    QString FShownPicture;
};
