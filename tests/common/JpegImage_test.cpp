/*
 * Checks the JPEG decoder against pictures that libjpeg encodes in memory with known colours. A
 * whole decode must keep the size and both ends of the gradient. A decode given a cover size must
 * come out as the smallest libjpeg scale step that is still at least as large as the target in
 * both dimensions, and a target larger than the picture gives the whole picture. Empty data,
 * garbage and a cut header must throw EPictureLoad.
 */
#include "common/JpegImage.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <cstdio>

namespace {

// A width x height JPEG of our own: red rises left to right, blue top to bottom.
QByteArray EncodeGradient(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and grows it with malloc, so it is copied into the
    // QByteArray and then released with std::free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            // x runs from 0 to width - 1, so red goes from 0 to 255 across the row; width and
            // height must be at least 2 or these divisions are by zero.
            row[x * 3] = static_cast<unsigned char>(255 * x / (width - 1));
            row[x * 3 + 1] = 40;
            row[x * 3 + 2] = static_cast<unsigned char>(255 * info.next_scanline / (height - 1));
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray data(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return data;
}

TEST(JpegImage, DecodesWholeAndScaledToCoverTheTarget) {
    const QByteArray jpeg = EncodeGradient(640, 480);
    const QImage whole = DecodeJpeg(jpeg);
    EXPECT_EQ(whole.size(), QSize(640, 480));
    // Pixel 2 of 640 has red 255*2/639 = 0 before compression; the 30 and 225 thresholds leave
    // room for the quality-95 loss.
    EXPECT_LT(qRed(whole.pixel(2, 240)), 30);
    EXPECT_GT(qRed(whole.pixel(637, 240)), 225);
    EXPECT_GT(qBlue(whole.pixel(320, 477)), 225);

    struct Case {
        QSize cover;
        QSize decoded;
    };
    // Worked case: 81x60 is wider than the 1/8 step (80x60), so the next step, 1/4, gives 160x120;
    // 640x481 is taller than the picture itself, so the picture stays whole.
    for (const Case& c : {Case{{80, 60}, {80, 60}}, Case{{81, 60}, {160, 120}},
                          Case{{300, 200}, {320, 240}}, Case{{640, 481}, {640, 480}}}) {
        EXPECT_EQ(DecodeJpeg(jpeg, c.cover).size(), c.decoded) << c.cover.width();
    }
}

TEST(JpegImage, DamagedOrMissingDataIsALoadError) {
    const QByteArray jpeg = EncodeGradient(64, 64);
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a picture"), jpeg.left(20)})
        EXPECT_THROW(DecodeJpeg(bad), EPictureLoad);
    EXPECT_THROW(LoadJpegFile("/nonexistent/picture.jpg"), EPictureLoad);
    // Cut in the middle of the scan: libjpeg fills the rest, the picture keeps its size.
    const QByteArray large = EncodeGradient(640, 480);
    // Keeping two thirds of the bytes keeps the header and cuts the scan data.
    EXPECT_EQ(DecodeJpeg(large.left(large.size() * 2 / 3)).size(), QSize(640, 480));
}

}  // namespace
