/*
 * Tests LoadBackgroundImage and TSlideShow on pictures written into a temporary folder.
 * LoadBackgroundImage paints into a 300 x 200 black stage: small pictures are tiled and larger
 * ones stretched. A picture it cannot use throws EPictureLoad and leaves the stage untouched.
 * TSlideShow steps through the folder's ".jpg" files in name order whatever the case of the
 * extension, and wraps back to the first. ChooseImageDir stores the folder through TReg only when
 * it holds such pictures.
 */
#include "common/Background.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <filesystem>

#include "common/Reg.h"
#include "tests/support/TempFolder.h"

namespace {

const QSize Stage(300, 200);

// The stage is black, and a fresh BlankStage compared with EXPECT_EQ detects any pixel a failed
// load might have drawn.
QImage BlankStage() {
    QImage stage(Stage, QImage::Format_RGB32);
    stage.fill(Qt::black);
    return stage;
}

// A picture whose top-left quarter is red and the rest blue, saved in the format of its name.
QString SaveQuartered(const TTempFolder& folder, const QString& name, QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // For 64 x 64 the red part is pixels 0..31 in both directions.
    QPainter(&picture).fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::red);
    const QString path = QString::fromStdString(folder.PathWithSlash()) + name;
    // No format is given, so the extension of `name` picks it. Quality 100 keeps JPEG colours
    // within the IsRed and IsBlue thresholds.
    EXPECT_TRUE(picture.save(path, nullptr, 100));
    return path;
}

QString SaveSolid(const QString& path, QColor color) {
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(color);
    // The format is forced to JPG, so "0-white.jpg.txt" is a real JPEG whose name alone should
    // keep it out of the show.
    EXPECT_TRUE(picture.save(path, "JPG", 100));
    return path;
}

// Loose thresholds absorb JPEG colour drift.
bool IsRed(QRgb pixel) {
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}
bool IsBlue(QRgb pixel) {
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

class BackgroundTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "background_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
    }
    TTempFolder Folder{"background"};
};

TEST_F(BackgroundTest, SmallPicturesAreTiledAndLargerOnesStretched) {
    // 64 x 64 repeats every 64 pixels: red in the top-left 32 x 32 of every tile.
    for (const char* name : {"tile.bmp", "tile.jpg"}) {
        QImage stage = BlankStage();
        LoadBackgroundImage(SaveQuartered(Folder, name, {64, 64}), stage);
        // (266, 195) lies 10 and 3 pixels into the tile at column 4, row 3, which is its red
        // quarter.
        for (const QPoint p : {QPoint(5, 5), QPoint(64 + 5, 5), QPoint(4 * 64 + 10, 3 * 64 + 3)})
            EXPECT_TRUE(IsRed(stage.pixel(p))) << name << " " << p.x() << "," << p.y();
        // 40 mod 64 and 299 mod 64 = 43 are past the red 32 columns, and 199 mod 64 = 7 with x 43
        // is blue as well.
        for (const QPoint p : {QPoint(40, 5), QPoint(64 + 5, 40), QPoint(299, 199)})
            EXPECT_TRUE(IsBlue(stage.pixel(p))) << name << " " << p.x() << "," << p.y();
    }
    // 101 x 50 is one pixel too wide to tile: its red quarter covers the stage's top-left quarter.
    for (const char* name : {"wide.bmp", "wide.jpg"}) {
        QImage stage = BlankStage();
        LoadBackgroundImage(SaveQuartered(Folder, name, {101, 50}), stage);
        // The red part is 50 of 101 columns and 25 of 50 rows. Stretched, it ends near x 148 and y
        // 100, so the points at 140/160 and 90/110 sit on either side of it.
        EXPECT_TRUE(IsRed(stage.pixel(140, 90))) << name;
        EXPECT_TRUE(IsBlue(stage.pixel(160, 90))) << name;
        EXPECT_TRUE(IsBlue(stage.pixel(140, 110))) << name;
        EXPECT_TRUE(IsBlue(stage.pixel(299, 199))) << name;
    }
}

TEST_F(BackgroundTest, APictureThatCannotBeUsedIsALoadErrorAndTheStageStays) {
    const std::string base = Folder.PathWithSlash();
    // A BMP header for a picture 0 pixels wide and 10 high: tiling it would never end.
    QByteArray zeroWide("BM");
    // BMP stores its numbers little-endian, so the lowest byte is written first.
    const auto le32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) zeroWide.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [&](int v) { zeroWide.append(char(v & 0xFF)).append(char(v >> 8)); };
    le32(54);
    le16(0);
    le16(0);
    le32(54);  // file header
    le32(40);
    le32(0);
    le32(10);
    le16(1);
    le16(24);  // info header: width 0, height 10, 24 bits
    le32(0);
    le32(0);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    struct Case {
        std::string Name;
        QByteArray Bytes;
    };
    // Bytes of a valid JPEG. The truncated case keeps only its first 200 bytes, so its header
    // starts right but its data is cut off.
    const QByteArray jpeg = [&] {
        QFile file(SaveQuartered(Folder, "whole.jpg", {200, 200}));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Each case is a file that exists but cannot be used. The missing file below covers the path
    // that does not exist.
    for (const Case& c : {Case{"zero-wide.bmp", zeroWide}, Case{"garbage.bmp", "not a picture"},
                          Case{"empty.jpg", {}}, Case{"truncated.jpg", jpeg.left(200)},
                          Case{"text.jpg", "JFIF? no"}}) {
        QFile file(QString::fromStdString(base + c.Name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Bytes);
        file.close();
        QImage stage = BlankStage();
        EXPECT_THROW(LoadBackgroundImage(file.fileName(), stage), EPictureLoad) << c.Name;
        // QImage equality compares pixels, so this proves nothing was drawn before the throw.
        EXPECT_EQ(stage, BlankStage()) << c.Name;
    }
    QImage stage = BlankStage();
    EXPECT_THROW(LoadBackgroundImage(QString::fromStdString(base + "missing.bmp"), stage),
                 EPictureLoad);
}

TEST_F(BackgroundTest, SlideShowShowsTheFolderInNameOrderAndStartsOver) {
    const QString dir = QString::fromStdString(Folder.PathWithSlash());
    // The files are written out of name order and with mixed extension case. The show must still
    // go 1-red, 2-green, 3-blue.
    SaveSolid(dir + "2-green.JPG", Qt::green);
    SaveSolid(dir + "1-red.jpg", Qt::red);
    SaveSolid(dir + "3-blue.Jpg", Qt::blue);
    SaveSolid(dir + "0-white.jpeg", Qt::white);  // not a ".jpg" name
    SaveSolid(dir + "0-white.jpg.txt", Qt::white);
    // A folder whose name ends in ".jpg" must not be taken for a picture.
    QDir(dir).mkdir("0-folder.jpg");

    TSlideShow show;
    // Given without the trailing slash; ImageDir returns it with one.
    show.SetImageDir(dir.chopped(1));
    EXPECT_EQ(show.ImageDir(), dir);
    // Five steps over three files: the fourth step shows red again after blue.
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue, Qt::red, Qt::green};
    for (const QColor& color : expected) {
        QImage stage = BlankStage();
        ASSERT_TRUE(show.ChangeImage(stage));
        const QColor shown = stage.pixelColor(150, 100);
        EXPECT_NEAR(shown.red(), color.red(), 8) << color.name().toStdString();
        EXPECT_NEAR(shown.green(), color.green(), 8) << color.name().toStdString();
        EXPECT_NEAR(shown.blue(), color.blue(), 8) << color.name().toStdString();
    }

    // A photo that breaks between two passes is skipped; the show goes on with the next.
    QFile(dir + "1-red.jpg").resize(0);
    // Setting the same folder again starts over at the first name, so the next change reaches the
    // emptied red file. It reports false and leaves the stage alone, and the call after it shows
    // green.
    show.SetImageDir(dir);
    QImage stage = BlankStage();
    EXPECT_FALSE(show.ChangeImage(stage));
    EXPECT_EQ(stage, BlankStage());
    EXPECT_TRUE(show.ChangeImage(stage));
    EXPECT_GT(stage.pixelColor(150, 100).green(), 240);

    // A folder without pictures leaves the fixed picture in place.
    TTempFolder empty("background-empty");
    // The empty folder has no files at all, so every change fails and the stage keeps what it had.
    show.SetImageDir(QString::fromStdString(empty.Path().string()));
    stage = BlankStage();
    EXPECT_FALSE(show.ChangeImage(stage));
    EXPECT_EQ(stage, BlankStage());
}

TEST_F(BackgroundTest, ChoosingAFolderWithoutPicturesKeepsThePreviousOne) {
    TTempFolder settings("background-settings");
    // Settings go to this test's own folder, so ReadString sees only what this test wrote.
    TReg::SetSettingsFolder(QString::fromStdString(settings.Path().string()));
    const QString dir = QString::fromStdString(Folder.PathWithSlash());
    SaveSolid(dir + "a.jpg", Qt::red);
    TTempFolder empty("background-empty");
    // The second folder holds only a ".jpeg", which the show does not count, so for the show it
    // has no pictures.
    SaveSolid(QString::fromStdString(empty.PathWithSlash()) + "b.jpeg", Qt::red);

    TSlideShow show;
    EXPECT_TRUE(show.ChooseImageDir(dir));
    EXPECT_EQ(TReg().ReadString("ImageDir", ""), dir);
    // A refused folder changes nothing: the current folder, the stored setting and PictureList all
    // keep the earlier choice.
    EXPECT_FALSE(show.ChooseImageDir(QString::fromStdString(empty.Path().string())));
    EXPECT_EQ(NoJpegPicturesText(), "Não existem imagens JPG na pasta escolhida");
    EXPECT_EQ(show.ImageDir(), dir);
    EXPECT_EQ(TReg().ReadString("ImageDir", ""), dir);
    EXPECT_EQ(show.PictureList(), QStringList{dir + "a.jpg"});
    // An empty folder name turns the redirect off, so later tests do not write into this temporary
    // folder after it is deleted.
    TReg::SetSettingsFolder(QString());
}

}  // namespace
