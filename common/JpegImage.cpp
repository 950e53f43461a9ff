#include "common/JpegImage.h"

#include <QFile>
#include <csetjmp>
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// decoder with the library's own text.
struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    info->err->format_message(info, error->Message);
    std::longjmp(error->Jump, 1);
}

// Quiet warnings (a truncated file still decodes, showing grey where data is missing).
void JpegIgnoreMessage(j_common_ptr) {}

// The largest denominator (8, 4, 2, 1) whose scaled size still covers `cover`.
unsigned ScaleDenominator(unsigned width, unsigned height, const QSize& cover) {
    if (cover.isEmpty()) return 1;
    for (unsigned denominator : {8u, 4u, 2u}) {
        const unsigned scaledWidth = (width + denominator - 1) / denominator;
        const unsigned scaledHeight = (height + denominator - 1) / denominator;
        if (scaledWidth >= unsigned(cover.width()) && scaledHeight >= unsigned(cover.height()))
            return denominator;
    }
    return 1;
}

}  // namespace

QImage DecodeJpeg(const QByteArray& data, const QSize& cover) {
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegErrorExit;
    error.Manager.output_message = JpegIgnoreMessage;
    // Everything that must survive the jump lives outside this frame's locals changed after it.
    QImage image;
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        throw EPictureLoad(QStringLiteral("Imagem JPEG inválida (%1)")
                               .arg(QString::fromLocal8Bit(error.Message))
                               .toStdString());
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        throw EPictureLoad("Imagem JPEG sem pixels");
    }
    info.scale_num = 1;
    info.scale_denom = ScaleDenominator(info.image_width, info.image_height, cover);
    info.out_color_space = JCS_EXT_RGBX;  // four bytes a pixel, as QImage::Format_RGBX8888
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGBX8888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&info);
        throw EPictureLoad("Memória insuficiente para a imagem JPEG");
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

QImage LoadJpegFile(const QString& path, const QSize& cover) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EPictureLoad(
            QStringLiteral("Não foi possível abrir a imagem %1").arg(path).toStdString());
    return DecodeJpeg(file.readAll(), cover);
}
