/*
 * Tests small helpers: number texts, integer parsing, integer powers, fixed platform answers and
 * three image routines. The text and arithmetic tests need no application. PictureTest creates one
 * QGuiApplication per process for the image and painter tests and leaves it alive.
 */
#include "common/Utils.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(NumberTexts, PadAndShorten) {
    // PadNumber6 pads with leading zeros to six digits and keeps only the last six of a longer
    // text, so "1234567" gives "234567". ShortNumber drops leading zeros but keeps at least four
    // digits, so "000254" gives "0254".
    for (const TextCase c :
         {TextCase{"254", "000254"}, {"", "000000"}, {"123456", "123456"}, {"1234567", "234567"}}) {
        EXPECT_EQ(PadNumber6(c.input), c.expected) << c.input;
    }
    for (const TextCase c : {TextCase{"000254", "0254"},
                             {"012345", "12345"},
                             {"123456", "123456"},
                             {"000000", "0000"}}) {
        EXPECT_EQ(ShortNumber(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(UnderscoresToSpaces("Peixe_Vivo__x"), "Peixe Vivo  x");
}

TEST(NumberTexts, IntegerTextAcceptsOnlyWhole32BitNumbers) {
    // Surrounding spaces are accepted and both ends of the signed 32-bit range pass, while
    // 2147483648, one above the maximum, fails.
    for (const char* yes : {"0", "-1", "42", " 7 ", "2147483647", "-2147483648"})
        EXPECT_TRUE(IsIntegerText(yes)) << yes;
    for (const char* no : {"", " ", "1.5", "12a", "2147483648", "abc"})
        EXPECT_FALSE(IsIntegerText(no)) << no;
}

TEST(Arithmetic, IntPowerIgnoresTheExponentsSign) {
    EXPECT_EQ(IntPower(10, 0), 1);
    EXPECT_EQ(IntPower(10, 6), 1000000);
    // A negative exponent is used as its absolute value: 2 to the -10 gives 1024, not a fraction.
    EXPECT_EQ(IntPower(2, -10), 1024);
    EXPECT_EQ(IntPower(-3, 3), -27);
    EXPECT_EQ(IntPower(0, 0), 1);
}

TEST(Platform, FixedAnswersOfThisSystem) {
    EXPECT_EQ(TranslateText("Música"), "Música");
    EXPECT_EQ(GetOSVersion(), osUnknown);
    EXPECT_STREQ(OSVersionNames[GetOSVersion()], "Unknown");
    EXPECT_GT(ColorDepth(), 0);
}

class PictureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "utils_test";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr) App = new QGuiApplication(argc, argv);
    }
    static inline QGuiApplication* App = nullptr;
};

TEST_F(PictureTest, TileCoversTheTargetToItsEdges) {
    QImage tile(3, 2, QImage::Format_RGB32);
    tile.fill(Qt::black);
    tile.setPixel(0, 0, qRgb(255, 0, 0));
    QImage target(8, 5, QImage::Format_RGB32);
    target.fill(Qt::white);
    TileBitmap(tile, target);
    // The 3 by 2 tile repeats from the top-left, so its red pixel lands where x is 0, 3 or 6 and y
    // is 0, 2 or 4. The last two columns and the last row are clipped copies of the tile.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(target.pixel(x, y),
                      (x % 3 == 0 && y % 2 == 0) ? qRgb(255, 0, 0) : qRgb(0, 0, 0))
                << x << "," << y;
    TileBitmap(QImage(), target);  // an empty tile leaves the target alone
}

TEST_F(PictureTest, GradientBandsStepLinearlyAndTheLastTakesTheRest) {
    QImage image(10, 7, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // 3 bands of 2 rows, the 7th row goes to the last band.
        GradientFill(painter, image.rect(), QColor(0, 0, 0), 3, 0, QColor(200, 100, 11));
    }
    // Red steps from 0 to 200 over 3 bands, 100 per band. Blue 11 halves to 5.5 in the middle band
    // and shows as 6.
    const QRgb expected[7] = {qRgb(0, 0, 0),     qRgb(0, 0, 0),      qRgb(100, 50, 6),
                              qRgb(100, 50, 6),  qRgb(200, 100, 11), qRgb(200, 100, 11),
                              qRgb(200, 100, 11)};
    for (int y = 0; y < 7; ++y) EXPECT_EQ(image.pixel(9, y), expected[y]) << y;

    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // With 2 as the fifth argument the bands run along x, as the check on row 1 shows. A
        // single colour fills with the start colour, and an empty rectangle paints nothing, so
        // pixel (9,6) stays white.
        GradientFill(painter, QRect(0, 0, 4, 2), QColor(0, 0, 0), 100, 2, QColor(255, 0, 0));
        GradientFill(painter, QRect(0, 3, 4, 2), QColor(1, 2, 3), 1, 2, QColor(255, 0, 0));
        GradientFill(painter, QRect(), QColor(9, 9, 9), 5, 0, QColor(9, 9, 9));
    }
    // As many bands as pixels when more colours are asked for than fit: 0, 85, 170, 255.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(qRed(image.pixel(x, 1)), 85 * x) << x;
    EXPECT_EQ(image.pixel(3, 4), qRgb(1, 2, 3));
    EXPECT_EQ(image.pixel(9, 6), qRgb(255, 255, 255));
}

TEST_F(PictureTest, RegionLeavesOutTransparentPixelsWithinTolerance) {
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(qRgb(0, 255, 0));
    image.setPixel(1, 0, qRgb(10, 10, 10));
    image.setPixel(2, 0, qRgb(10, 10, 10));
    image.setPixel(4, 0, qRgb(10, 10, 10));
    image.setPixel(0, 2, qRgb(2, 255, 2));  // within a tolerance of 2
    image.setPixel(5, 2, qRgb(3, 255, 0));  // red just outside it
    // Pixels within the tolerance of the given colour on every channel are left out. (2,255,2) is
    // dropped, while (3,255,0) differs by 3 in red and stays.
    const QRegion region = RegionFromBitmap(image, QColor(0, 255, 0), 2);
    QRegion expected;
    expected += QRect(1, 0, 2, 1);
    expected += QRect(4, 0, 1, 1);
    expected += QRect(5, 2, 1, 1);
    EXPECT_EQ(region, expected);
    EXPECT_TRUE(RegionFromBitmap(image, QColor(0, 0, 0), 255).isEmpty());
}

}  // namespace
