#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <stdexcept>

// A picture that cannot be decoded; the message says why, in Portuguese, for the user.
class EPictureLoad : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes JPEG data with libjpeg-turbo. With a non-empty `cover`, decoding is scaled down by the
// largest of libjpeg's factors (1/1 .. 1/8) that still leaves the picture at least that big, so a
// large photo shown on a small stage costs a fraction of a full decode. Throws EPictureLoad for
// damaged data or a picture with no pixels.
QImage DecodeJpeg(const QByteArray& data, const QSize& cover = {});

// Reads and decodes a JPEG file; EPictureLoad names the file when it cannot be read.
QImage LoadJpegFile(const QString& path, const QSize& cover = {});
