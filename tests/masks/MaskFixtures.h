#pragma once

// Small mask images made in the test, and what a test reads back from image files.

#include <QFile>
#include <QImage>
#include <QSet>
#include <QtEndian>
#include <cstring>

namespace MaskFixtures {

// An irregular one-bit pattern with no symmetry, so a wrong turn or mirror shows.
inline QImage Mono(int w, int h, QRgb off = qRgb(0, 0, 0), QRgb on = qRgb(255, 255, 255)) {
    QImage image(w, h, QImage::Format_Mono);
    image.setColorTable({off, on});
    // fill() leaves the padding of each row alone; the files written must not vary.
    std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, y, (x * 7 + y * 13 + x * y) % 5 < 2 ? 1 : 0);
        }
    }
    return image;
}

// A picture with one marked corner pixel, so a turn's direction shows.
inline QImage Marked(int w, int h) {
    QImage image(w, h, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    image.setPixel(0, 0, 1);
    return image;
}

inline QSet<QRgb> ColoursOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            colours.insert(rgb.pixel(x, y));
        }
    }
    return colours;
}

inline QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bits a pixel of a BMP file, from its header.
inline int BmpBitCount(const QString& path) {
    const QByteArray bytes = Bytes(path);
    return bytes.size() < 30 ? -1 : qFromLittleEndian<quint16>(bytes.constData() + 28);
}

// Entries of a GIF file's global colour table, from its screen descriptor.
inline int GifColourCount(const QString& path) {
    const QByteArray bytes = Bytes(path);
    if (bytes.size() < 13 || !(uchar(bytes[10]) & 0x80)) {
        return -1;
    }
    return 2 << (uchar(bytes[10]) & 7);
}

}  // namespace MaskFixtures
