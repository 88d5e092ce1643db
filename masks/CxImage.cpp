#include "masks/CxImage.h"

#include <gif_lib.h>

#include <QColor>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>
#include <QVector>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "controls/PathText.h"
#include "masks/CMaskFile.h"
#include "masks/ImageType.h"

namespace {

const char* FormatName(int type) {
    switch (type) {
        case ImageType::Bmp:
            return "BMP";
        case ImageType::Gif:
            return "GIF";
        case ImageType::Jpeg:
            return "JPEG";
        default:
            return nullptr;
    }
}

// Qt's readers refuse a picture whose 32-bit copy would pass 128 MB, whatever its own
// depth: a one-bit mask of 5793 x 5793 (34 megapixels) read as nothing at all. The limit
// is set to hold the largest mask the bench takes, as 32-bit pixels.
constexpr int kReaderLimitMb = int((CMaskFile::kMaxPixels * 4 + (1 << 20) - 1) >> 20);

// Whether Qt's reader can give path's picture, from its header alone: "" when it can.
QString ReaderSays(const QString& path, int type) {
    const char* format = FormatName(type);
    if (format == nullptr) {
        return {};
    }
    QImageReader reader(path, format);
    if (!reader.canRead()) {
        return QStringLiteral("it does not read as %1 (%2)")
            .arg(QLatin1String(format), reader.errorString());
    }
    // Qt gives a bitmap stored top-down a negative height.
    const QSize size = reader.size();
    const qint64 width = size.width();
    const qint64 height = std::abs(size.height());
    if (width <= 0 || height == 0) {
        return QStringLiteral("its header gives no size it can read");
    }
    if (width * height * 4 > qint64(QImageReader::allocationLimit()) << 20) {
        return QStringLiteral("%1 x %2 pixels are beyond its limit of %3 MB")
            .arg(width)
            .arg(height)
            .arg(QImageReader::allocationLimit());
    }
    return {};
}

// Before main and before any thread: the limit and the probe are the process's own.
[[maybe_unused]] const bool kReaderReady = [] {
    QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), kReaderLimitMb));
    CMaskFile::SetPictureProbe(&ReaderSays);
    return true;
}();

// Up to two distinct colours of a picture, read a row at a time through rowOf(y), which
// gives the colour of pixel x as row(x); false as soon as a third one shows.
template <typename RowOf>
bool TwoColoursAtMost(QSize size, RowOf rowOf, QList<QRgb>& colours) {
    colours.clear();
    for (int y = 0; y < size.height(); ++y) {
        const auto row = rowOf(y);
        for (int x = 0; x < size.width(); ++x) {
            const QRgb c = row(x);
            if (!colours.isEmpty() &&
                (c == colours[0] || (colours.size() == 2 && c == colours[1]))) {
                continue;
            }
            if (colours.size() == 2) {
                return false;
            }
            colours.append(c);
        }
    }
    return true;
}

// A picture of at most two colours as a one-bit mask, darker colour first. A picture of
// one colour gets black beside it, so that a turn still has the mirrors-off colour for
// its corners.
template <typename RowOf>
QImage BinaryOf(QSize size, RowOf rowOf, QList<QRgb> colours) {
    if (colours.size() == 1) {
        colours.prepend(qGray(colours[0]) == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    if (qGray(colours[1]) < qGray(colours[0])) {
        std::swap(colours[0], colours[1]);
    }
    QImage mono(size, QImage::Format_Mono);
    if (mono.isNull()) {
        return {};
    }
    mono.setColorTable(QVector<QRgb>(colours.begin(), colours.end()));
    // fill() would leave the padding of each row alone, and files written must not vary.
    std::memset(mono.bits(), 0, size_t(mono.sizeInBytes()));
    const QRgb on = colours[1];
    uchar* bits = mono.bits();
    const qsizetype bpl = mono.bytesPerLine();
    for (int y = 0; y < size.height(); ++y) {
        const auto row = rowOf(y);
        uchar* out = bits + y * bpl;
        for (int x = 0; x < size.width(); ++x) {
            if (row(x) == on) {
                out[x >> 3] |= uchar(0x80 >> (x & 7));
            }
        }
    }
    return mono;
}

// The picture as one bit a pixel when it holds two colours or fewer, else unchanged.
template <typename RowOf>
QImage BinaryOrSame(const QImage& picture, RowOf rowOf) {
    QList<QRgb> colours;
    if (!TwoColoursAtMost(picture.size(), rowOf, colours) || colours.isEmpty()) {
        return picture;
    }
    const QImage mono = BinaryOf(picture.size(), rowOf, colours);
    return mono.isNull() ? picture : mono;
}

// A read picture as the editor holds it: one bit a pixel, most significant bit first,
// whenever it holds two colours or fewer; otherwise unchanged. A palette or gray picture
// is judged by its bytes, so that a two-colour GIF never passes through 32 bits a pixel.
QImage Normalised(const QImage& picture) {
    if (picture.isNull()) {
        return {};
    }
    if (picture.depth() == 1) {
        return picture.format() == QImage::Format_Mono
                   ? picture
                   : picture.convertToFormat(QImage::Format_Mono);
    }
    if (picture.format() == QImage::Format_Indexed8 ||
        picture.format() == QImage::Format_Grayscale8) {
        std::array<QRgb, 256> colourOf{};
        const QList<QRgb> table = picture.colorTable();
        for (int v = 0; v < 256; ++v) {
            colourOf[v] = picture.format() == QImage::Format_Grayscale8 ? qRgb(v, v, v)
                          : v < table.size()                            ? table[v]
                                                                        : qRgb(0, 0, 0);
        }
        return BinaryOrSame(picture, [&](int y) {
            const uchar* line = picture.constScanLine(y);
            return [line, &colourOf](int x) { return colourOf[line[x]]; };
        });
    }
    const bool wide =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
    const QImage rgb = wide ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    if (rgb.isNull()) {
        return picture;
    }
    const QImage mono = BinaryOrSame(rgb, [&](int y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        return [line](int x) { return line[x]; };
    });
    return mono.depth() == 1 ? mono : picture;
}

// The colour index of the mirrors-off state: the darker entry.
uint OffIndex(const QImage& mono) {
    return mono.colorCount() >= 2 && qGray(mono.color(1)) < qGray(mono.color(0)) ? 1 : 0;
}

// An 8 x 8 block of bits, row 0 in the top byte, transposed (Hacker's Delight, 7-3).
quint64 Transpose8(quint64 x) {
    x = (x & 0xAA55AA55AA55AA55ULL) | ((x & 0x00AA00AA00AA00AAULL) << 7) |
        ((x >> 7) & 0x00AA00AA00AA00AAULL);
    x = (x & 0xCCCC3333CCCC3333ULL) | ((x & 0x0000CCCC0000CCCCULL) << 14) |
        ((x >> 14) & 0x0000CCCC0000CCCCULL);
    x = (x & 0xF0F0F0F00F0F0F0FULL) | ((x & 0x00000000F0F0F0F0ULL) << 28) |
        ((x >> 28) & 0x00000000F0F0F0F0ULL);
    return x;
}

// Rows become columns, eight by eight, so that a quarter turn of a full-HD mask costs
// well under a millisecond instead of two million single-pixel moves.
QImage Transposed1(const QImage& src) {
    const int w = src.width();
    const int h = src.height();
    QImage dst(h, w, QImage::Format_Mono);
    if (dst.isNull()) {
        return {};
    }
    dst.setColorTable(src.colorTable());
    const uchar* sbits = src.constBits();
    uchar* dbits = dst.bits();
    const qsizetype sbpl = src.bytesPerLine();
    const qsizetype dbpl = dst.bytesPerLine();
    std::memset(dbits, 0, size_t(dst.sizeInBytes()));
    const int byteColumns = (w + 7) / 8;
    for (int y0 = 0; y0 < h; y0 += 8) {
        const int rows = std::min(8, h - y0);
        for (int bx = 0; bx < byteColumns; ++bx) {
            quint64 block = 0;
            for (int r = 0; r < 8; ++r) {
                block = (block << 8) | (r < rows ? sbits[(y0 + r) * sbpl + bx] : 0u);
            }
            block = Transpose8(block);
            const int x0 = bx * 8;
            const int columns = std::min(8, w - x0);
            for (int j = 0; j < columns; ++j) {
                dbits[(x0 + j) * dbpl + y0 / 8] = uchar(block >> (56 - 8 * j));
            }
        }
    }
    return dst;
}

const std::array<uchar, 256>& BitReversal() {
    static const std::array<uchar, 256> table = [] {
        std::array<uchar, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) {
                r |= ((i >> b) & 1) << (7 - b);
            }
            t[i] = uchar(r);
        }
        return t;
    }();
    return table;
}

// Left and right exchanged in place, a byte at a time.
void MirrorRows1(QImage& mono) {
    const int w = mono.width();
    const int bytes = (w + 7) / 8;
    const int shift = bytes * 8 - w;
    const auto& reverse = BitReversal();
    std::vector<uchar> row(size_t(bytes) + 1);
    for (int y = 0; y < mono.height(); ++y) {
        uchar* line = mono.scanLine(y);
        for (int i = 0; i < bytes; ++i) {
            row[i] = reverse[line[bytes - 1 - i]];
        }
        row[bytes] = 0;
        for (int i = 0; i < bytes; ++i) {
            line[i] = shift == 0 ? row[i] : uchar((row[i] << shift) | (row[i + 1] >> (8 - shift)));
        }
    }
}

void FlipRows(QImage& image) {
    const qsizetype bpl = image.bytesPerLine();
    std::vector<uchar> row(static_cast<size_t>(bpl));
    for (int top = 0, bottom = image.height() - 1; top < bottom; ++top, --bottom) {
        uchar* a = image.scanLine(top);
        uchar* b = image.scanLine(bottom);
        std::memcpy(row.data(), a, size_t(bpl));
        std::memcpy(a, b, size_t(bpl));
        std::memcpy(b, row.data(), size_t(bpl));
    }
}

QImage QuarterTurned(const QImage& image, bool clockwise) {
    if (image.depth() != 1) {
        return image.transformed(QTransform().rotate(clockwise ? 90 : -90));
    }
    QImage turned = Transposed1(image);
    if (!turned.isNull()) {
        if (clockwise) {
            MirrorRows1(turned);
        } else {
            FlipRows(turned);
        }
    }
    return turned;
}

// Left and right exchanged, and top and bottom too when asked, which is a half turn.
QImage Flipped(const QImage& image, bool alsoTopAndBottom) {
    if (image.depth() != 1) {
        return image.mirrored(true, alsoTopAndBottom);
    }
    QImage flipped = image.copy();
    if (!flipped.isNull()) {
        MirrorRows1(flipped);
        if (alsoTopAndBottom) {
            FlipRows(flipped);
        }
    }
    return flipped;
}

// k quarter turns clockwise, exactly: every pixel lands on a pixel.
QImage QuarterTurns(const QImage& image, int k) {
    switch (k % 4) {
        case 1:
            return QuarterTurned(image, true);
        case 2:
            return Flipped(image, true);
        case 3:
            return QuarterTurned(image, false);
        default:
            return image;
    }
}

// The size that holds the whole turned picture. The small allowance keeps rounding noise
// of the sine and cosine from adding a row of corner.
QSize TurnedSize(QSize size, double c, double s) {
    const double w = std::abs(size.width() * c) + std::abs(size.height() * s);
    const double h = std::abs(size.width() * s) + std::abs(size.height() * c);
    return QSize(std::max(1, int(std::ceil(w - 1e-6))), std::max(1, int(std::ceil(h - 1e-6))));
}

// A one-bit mask turned by nearest neighbour, so that every mirror stays on or off.
QImage Turned1(const QImage& src, double degrees) {
    const double rad = degrees * M_PI / 180.0;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    const int w = src.width();
    const int h = src.height();
    const QSize size = TurnedSize(src.size(), c, s);
    QImage dst(size, QImage::Format_Mono);
    if (dst.isNull()) {
        return {};
    }
    dst.setColorTable(src.colorTable());
    const uint off = OffIndex(src);
    const uchar* sbits = src.constBits();
    const qsizetype sbpl = src.bytesPerLine();
    uchar* dbits = dst.bits();
    const qsizetype dbpl = dst.bytesPerLine();
    // The padding of each row too, so the files written are the same from run to run.
    std::memset(dbits, 0, size_t(dst.sizeInBytes()));
    // Source position in 32.32 fixed point, stepped along each row.
    constexpr double kOne = 4294967296.0;
    const qint64 stepX = std::llround(c * kOne);
    const qint64 stepY = std::llround(-s * kOne);
    const quint64 limitX = quint64(w) << 32;
    const quint64 limitY = quint64(h) << 32;
    for (int y = 0; y < size.height(); ++y) {
        const double dy = y + 0.5 - size.height() / 2.0;
        const double dx = 0.5 - size.width() / 2.0;
        qint64 fx = std::llround((dx * c + dy * s + w / 2.0) * kOne);
        qint64 fy = std::llround((-dx * s + dy * c + h / 2.0) * kOne);
        uchar* out = dbits + y * dbpl;
        uint acc = 0;
        int x = 0;
        for (; x < size.width(); ++x) {
            uint bit = off;
            if (quint64(fx) < limitX && quint64(fy) < limitY) {
                const qint64 ix = fx >> 32;
                bit = (sbits[(fy >> 32) * sbpl + (ix >> 3)] >> (7 - (ix & 7))) & 1u;
            }
            acc = (acc << 1) | bit;
            if ((x & 7) == 7) {
                out[x >> 3] = uchar(acc);
                acc = 0;
            }
            fx += stepX;
            fy += stepY;
        }
        if ((x & 7) != 0) {
            out[x >> 3] = uchar(acc << (8 - (x & 7)));
        }
    }
    return dst;
}

// A picture of many colours turned smoothly on black, then brought back to its own
// format, so a gray-level or palette picture keeps its depth.
QImage TurnedSmooth(const QImage& src, double degrees) {
    const double rad = degrees * M_PI / 180.0;
    const QSize size = TurnedSize(src.size(), std::cos(rad), std::sin(rad));
    const QImage::Format work =
        src.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage canvas(size, work);
    if (canvas.isNull()) {
        return {};
    }
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(size.width() / 2.0, size.height() / 2.0);
        painter.rotate(degrees);
        painter.translate(-src.width() / 2.0, -src.height() / 2.0);
        painter.drawImage(0, 0, src);
    }
    if (src.format() == QImage::Format_Indexed8) {
        // The palette keeps its colours; black joins it for the corners while there is room.
        QList<QRgb> palette = src.colorTable();
        if (!palette.contains(qRgb(0, 0, 0)) && palette.size() < 256) {
            palette.append(qRgb(0, 0, 0));
        }
        return canvas.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
    }
    return canvas.format() == src.format() ? canvas : canvas.convertToFormat(src.format());
}

// ----- GIF, which Qt reads but cannot write.

int WriteToSaveFile(GifFileType* gif, const GifByteType* data, int length) {
    auto* file = static_cast<QSaveFile*>(gif->UserData);
    return file->write(reinterpret_cast<const char*>(data), length) == length ? length : 0;
}

int PowerOfTwoAtLeast(int n) {
    int size = 2;
    while (size < n) {
        size *= 2;
    }
    return size;
}

// The picture as palette indices, one byte a pixel, with its palette.
struct IndexedPicture {
    std::vector<GifColorType> palette;
    std::vector<GifByteType> pixels;  // width x height
};

GifColorType GifColour(QRgb c) {
    return GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
}

bool IndexedOf(const QImage& image, IndexedPicture& out) {
    const int w = image.width();
    const int h = image.height();
    out.pixels.resize(size_t(w) * size_t(h));
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8) {
        for (const QRgb c : image.colorTable()) {
            out.palette.push_back(GifColour(c));
        }
        int highest = 0;
        for (int y = 0; y < h; ++y) {
            const uchar* line = image.constScanLine(y);
            GifByteType* row = out.pixels.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                row[x] = image.depth() == 1 ? (line[x >> 3] >> (7 - (x & 7))) & 1 : line[x];
                highest = std::max<int>(highest, row[x]);
            }
        }
        out.palette.resize(
            size_t(PowerOfTwoAtLeast(std::max<int>(highest + 1, int(out.palette.size())))));
        return true;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull()) {
        return false;
    }
    // Exact colours when there are few enough; otherwise giflib's quantizer picks 256.
    QHash<QRgb, int> index;
    for (int y = 0; y < h && index.size() <= 256; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        GifByteType* row = out.pixels.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            auto it = index.find(line[x]);
            if (it == index.end()) {
                if (index.size() == 256) {
                    index.insert(line[x], 256);
                    break;
                }
                it = index.insert(line[x], int(index.size()));
                out.palette.push_back(GifColour(line[x]));
            }
            row[x] = GifByteType(it.value());
        }
    }
    if (index.size() <= 256) {
        out.palette.resize(size_t(PowerOfTwoAtLeast(int(out.palette.size()))));
        return true;
    }
    const size_t n = size_t(w) * size_t(h);
    std::vector<GifByteType> red(n), green(n), blue(n);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            red[i] = GifByteType(qRed(line[x]));
            green[i] = GifByteType(qGreen(line[x]));
            blue[i] = GifByteType(qBlue(line[x]));
        }
    }
    int colours = 256;
    out.palette.assign(256, GifColorType{0, 0, 0});
    return GifQuantizeBuffer(unsigned(w), unsigned(h), &colours, red.data(), green.data(),
                             blue.data(), out.pixels.data(), out.palette.data()) == GIF_OK;
}

bool WriteGif(const QImage& image, QSaveFile& file, QString& error) {
    if (image.width() > 65535 || image.height() > 65535) {
        error = QStringLiteral("The picture is too large for a GIF file.");
        return false;
    }
    IndexedPicture picture;
    if (!IndexedOf(image, picture)) {
        error = QStringLiteral("Not enough memory for the picture.");
        return false;
    }
    int status = 0;
    GifFileType* gif = EGifOpen(&file, WriteToSaveFile, &status);
    if (gif == nullptr) {
        error = QString::fromUtf8(GifErrorString(status));
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(int(picture.palette.size()), picture.palette.data());
    bool ok = map != nullptr &&
              EGifPutScreenDesc(gif, image.width(), image.height(), map->BitsPerPixel, 0, map) ==
                  GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height(); ++y) {
        ok = EGifPutLine(gif, picture.pixels.data() + size_t(y) * image.width(), image.width()) ==
             GIF_OK;
    }
    if (!ok) {
        error = QString::fromUtf8(GifErrorString(gif->Error));
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &status) != GIF_OK && ok) {
        ok = false;
        error = QString::fromUtf8(GifErrorString(status));
    }
    return ok;
}

}  // namespace

bool CxImage::Load(const QString& path, int type) {
    refused = false;
    const char* format = FormatName(type);
    if (format == nullptr) {
        lastError = QStringLiteral("Unknown image format.");
        return false;
    }
    image = QImage();
    source = QImage();
    turn = 0;
    const CMaskFile file = CMaskFile::Check(path, type);
    if (file.Refused()) {
        refused = true;
        lastError = file.RefusalText();
        return false;
    }
    QImageReader reader(path, format);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > CMaskFile::kMaxPixels) {
        refused = true;
        lastError = CMaskFile::TooLargeText(PathText::FileNameOf(path), size);
        return false;
    }
    const QImage read = Normalised(reader.read());
    if (read.isNull()) {
        lastError = reader.errorString();
        return false;
    }
    image = source = read;
    lastError.clear();
    return true;
}

bool CxImage::Save(const QString& path, int type) const {
    const char* format = FormatName(type);
    if (format == nullptr) {
        lastError = QStringLiteral("Unknown image format.");
        return false;
    }
    if (image.isNull()) {
        lastError = QStringLiteral("There is no picture to save.");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        lastError = file.errorString();
        return false;
    }
    bool written = false;
    if (type == ImageType::Gif) {
        written = WriteGif(image, file, lastError);
    } else {
        QImageWriter writer(&file, format);
        if (type == ImageType::Jpeg) {
            writer.setQuality(90);
        }
        written = writer.write(image);
        if (!written) {
            lastError =
                file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        }
    }
    if (!written) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        lastError = file.errorString();
        return false;
    }
    lastError.clear();
    return true;
}

bool CxImage::NoPicture() {
    lastError.clear();
    return false;
}

bool CxImage::Show(const QImage& from, double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) {
        degrees += 360.0;
    }
    if (std::fmod(degrees, 90.0) == 0.0) {
        // Exact: the turned picture is the new source, and a later quarter turn is cheap.
        const QImage turned = QuarterTurns(from, int(degrees / 90.0));
        if (turned.isNull()) {
            lastError = QStringLiteral("Not enough memory for the turned mask.");
            return false;
        }
        image = source = turned;
        turn = 0;
        lastError.clear();
        return true;
    }
    const double rad = degrees * M_PI / 180.0;
    const QSize size = TurnedSize(from.size(), std::cos(rad), std::sin(rad));
    if (qint64(size.width()) * size.height() > CMaskFile::kMaxPixels) {
        lastError = CMaskFile::TooLargeText(QStringLiteral("The turned mask"), size);
        return false;
    }
    const QImage turned = from.depth() == 1 ? Turned1(from, degrees) : TurnedSmooth(from, degrees);
    if (turned.isNull()) {
        lastError = QStringLiteral("Not enough memory for the turned mask.");
        return false;
    }
    source = from;
    turn = degrees;
    image = turned;
    lastError.clear();
    return true;
}

bool CxImage::Mirror() {
    if (image.isNull()) {
        return NoPicture();
    }
    // The mirror of a turned mask is the mirrored source turned the other way.
    const QImage mirrored = Flipped(source, false);
    if (mirrored.isNull()) {
        lastError = QStringLiteral("Not enough memory for the mirrored mask.");
        return false;
    }
    return Show(mirrored, -turn);
}

bool CxImage::RotateLeft() {
    return image.isNull() ? NoPicture() : Show(source, turn - 90.0);
}

bool CxImage::RotateRight() {
    return image.isNull() ? NoPicture() : Show(source, turn + 90.0);
}

bool CxImage::Rotate(float angle) {
    if (image.isNull() || !std::isfinite(angle)) {
        return NoPicture();
    }
    return Show(source, turn + double(angle));
}

void CxImage::Draw(QPainter& painter, int x, int y, int width, int height) const {
    if (image.isNull() || width <= 0 || height <= 0) {
        return;
    }
    // Averaged over the area, a line one mirror wide still shows at the preview's scale.
    painter.drawImage(QRect(x, y, width, height),
                      image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void CxImage::SetImage(const QImage& picture) {
    image = source = Normalised(picture);
    turn = 0;
    refused = false;
}
