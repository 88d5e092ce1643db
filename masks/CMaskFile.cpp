#include "masks/CMaskFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>

#include "controls/PathText.h"
#include "masks/ImageType.h"

namespace {

using Verdict = CMaskFile::Verdict;

CMaskFile::PictureProbe pictureProbe = nullptr;

// A forward reader over the file, a block at a time, so that a walk over a large file
// neither holds it in memory nor costs a system call per field.
class ByteReader {
public:
    explicit ByteReader(QFile& file) : file(file) {}

    bool Byte(uchar& out) {
        if (pos == buffer.size() && !Fill()) {
            return false;
        }
        out = uchar(buffer[pos++]);
        return true;
    }
    // n bytes into out; false when the file ends first.
    bool Bytes(char* out, qsizetype n) {
        for (qsizetype done = 0; done < n;) {
            if (pos == buffer.size() && !Fill()) {
                return false;
            }
            const qsizetype take = std::min(n - done, buffer.size() - pos);
            std::memcpy(out + done, buffer.constData() + pos, size_t(take));
            pos += take;
            done += take;
        }
        return true;
    }
    // False when the file ends first.
    bool Skip(qint64 n) {
        // Buffered bytes go first. file.pos() stands at the end of the buffered block, not at the
        // read position, so only the remainder may be added to it: with 10 bytes left unread,
        // Skip(30) seeks 20 past file.pos().
        const qint64 inBuffer = std::min<qint64>(n, buffer.size() - pos);
        pos += inBuffer;
        n -= inBuffer;
        if (n == 0) {
            return true;
        }
        const qint64 target = file.pos() + n;
        // A seek beyond the end can succeed on a file, so the length is compared first; landing
        // exactly on the end is allowed, and the next read then fails.
        if (target > file.size() || !file.seek(target)) {
            return false;
        }
        buffer.clear();
        pos = 0;
        return true;
    }
    // The block is read ahead, so its unread part is taken off: 20 bytes into a 100-byte file,
    // file.pos() is 100 and 80 bytes are unread, giving 20.
    qint64 Offset() const { return file.pos() - (buffer.size() - pos); }

private:
    bool Fill() {
        buffer = file.read(64 * 1024);
        pos = 0;
        return !buffer.isEmpty();
    }

    QFile& file;
    QByteArray buffer;
    qsizetype pos = 0;
};

struct Judgement {
    Verdict verdict = Verdict::Whole;
    QSize size;
    qint64 declaredBytes = 0;
};

quint32 U32(const char* b, int at) {
    return qFromLittleEndian<quint32>(b + at);
}
quint16 U16(const char* b, int at) {
    return qFromLittleEndian<quint16>(b + at);
}
quint16 U16BigEndian(const char* b, int at) {
    return qFromBigEndian<quint16>(b + at);
}

// The rows a BMP declares must all be in the file: the reader would make up the rest.
Judgement JudgeBmp(QFile& file) {
    const qint64 length = file.size();
    char head[14 + 124] = {};
    const qint64 got = file.read(head, sizeof head);
    if (got < 2 || head[0] != 'B' || head[1] != 'M') {
        return {};
    }
    if (got < 18) {
        return {Verdict::CutOff, {}, 0};
    }
    const quint32 headerSize = U32(head, 14);
    if (headerSize < 12) {
        return {Verdict::Damaged, {}, 0};
    }
    // No field past the first 40 header bytes is used, so a 124-byte header needs only 54 bytes
    // present here. Taking the minimum before the cast keeps a huge declared size from overflowing
    // int.
    const int needed = 14 + int(std::min<quint32>(headerSize, 40));
    if (got < needed) {
        return {Verdict::CutOff, {}, 0};
    }
    qint64 width = 0;
    qint64 height = 0;
    int bits = 0;
    quint32 compression = 0;
    quint32 imageBytes = 0;
    if (headerSize == 12) {
        width = U16(head, 18);
        height = U16(head, 20);
        bits = U16(head, 24);
    } else {
        // Read as signed: a negative width is refused below, while a negative height is legal.
        // Held in 64 bits, so that even the lowest 32-bit height has an absolute value.
        width = qint32(U32(head, 18));
        height = qint32(U32(head, 22));
        bits = U16(head, 28);
        compression = headerSize >= 20 ? U32(head, 30) : 0;
        imageBytes = headerSize >= 24 ? U32(head, 34) : 0;
    }
    height = std::abs(height);  // negative: rows stored top-down
    if (width <= 0 || height == 0) {
        return {Verdict::Damaged, {}, 0};
    }
    const QSize size{int(width), int(height)};
    if (width * height > CMaskFile::kMaxPixels) {
        return {Verdict::TooLarge, size, 0};
    }
    // A pixel offset of zero, or one pointing into the headers, would make the declared length too
    // short, so the end of the headers is the least it can be.
    const qint64 pixelsAt = std::max<qint64>(U32(head, 10), 14 + qint64(headerSize));
    qint64 declared = pixelsAt;
    constexpr quint32 kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
            bits != 32) {
            return {Verdict::Damaged, size, 0};
        }
        // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
        // words, so 32 bytes a row for 30 of colour.
        declared += (width * bits + 31) / 32 * 4 * height;
    } else {
        // Run-length coded rows have no fixed length; the header's image size is all there is.
        declared += imageBytes;
    }
    return {length < declared ? Verdict::CutOff : Verdict::Whole, size, declared};
}

// Data sub-blocks up to their terminator.
bool SkipSubBlocks(ByteReader& in) {
    for (uchar length = 0;;) {
        if (!in.Byte(length)) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        if (!in.Skip(length)) {
            return false;
        }
    }
}

// The blocks of a GIF, up to the end of the data of its first picture, which is the mask.
Judgement JudgeGif(QFile& file) {
    ByteReader in(file);
    char head[9] = {};
    if (!in.Bytes(head, 4) || std::memcmp(head, "GIF8", 4) != 0) {
        return {};
    }
    if (!in.Bytes(head, 9)) {
        return {Verdict::CutOff, {}, 0};
    }
    QSize size(U16(head, 2), U16(head, 4));
    const uchar screen = uchar(head[6]);
    if ((screen & 0x80) && !in.Skip(3 << ((screen & 7) + 1))) {
        return {Verdict::CutOff, size, 0};
    }
    if (qint64(size.width()) * size.height() > CMaskFile::kMaxPixels) {
        return {Verdict::TooLarge, size, 0};
    }
    // The reader makes each picture as large as the picture says, whatever the screen
    // says: a 1 x 1 screen may hold a picture of four gigapixels. Every picture's own size
    // is read; the first must be whole, since it is the mask.
    bool first = true;
    for (uchar block = 0;;) {
        if (!in.Byte(block)) {
            return first ? Judgement{Verdict::CutOff, size, 0} : Judgement{Verdict::Whole, size, 0};
        }
        if (block == 0x21) {  // an extension: its label, then sub-blocks
            if (!in.Skip(1) || !SkipSubBlocks(in)) {
                return {first ? Verdict::CutOff : Verdict::Whole, size, 0};
            }
        } else if (block == 0x2c) {  // a picture
            char descriptor[9] = {};
            if (!in.Bytes(descriptor, 9)) {
                return {first ? Verdict::CutOff : Verdict::Whole, size, 0};
            }
            const QSize own(U16(descriptor, 4), U16(descriptor, 6));
            if (qint64(own.width()) * own.height() > CMaskFile::kMaxPixels) {
                return {Verdict::TooLarge, own, 0};
            }
            if (size.isEmpty()) {
                size = own;
            }
            const uchar local = uchar(descriptor[8]);
            // The colour table, the code size, then the coded pixels.
            if (((local & 0x80) && !in.Skip(3 << ((local & 7) + 1))) || !in.Skip(1) ||
                !SkipSubBlocks(in)) {
                return {first ? Verdict::CutOff : Verdict::Whole, size, 0};
            }
            if (first && size.isEmpty()) {
                return {Verdict::Damaged, size, 0};
            }
            first = false;
        } else if (first) {
            // The trailer or a stray byte before any picture: nothing to show.
            return {Verdict::Damaged, size, 0};
        } else {
            return {Verdict::Whole, size, 0};
        }
    }
}

// 0xc4, 0xc8 and 0xcc lie in the range but start no frame; taking the Huffman tables of 0xc4 for
// one would read table bytes as a size.
bool IsFrameMarker(uchar m) {
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// A JPEG's headers up to its first scan give the size; the coded data after it must end
// with the end-of-image marker. It is looked for in the file's last 64 KB, which leaves
// room for data some programs append after the picture, and costs the same for a 4K
// picture as for a small one.
Judgement JudgeJpeg(QFile& file) {
    ByteReader in(file);
    char head[2] = {};
    if (!in.Bytes(head, 2) || uchar(head[0]) != 0xff || uchar(head[1]) != 0xd8) {
        return {};
    }
    QSize size;
    for (;;) {
        uchar marker = 0;
        if (!in.Byte(marker)) {
            return {Verdict::CutOff, size, 0};
        }
        if (marker != 0xff) {
            return {Verdict::Damaged, size, 0};
        }
        // Any number of 0xff fill bytes may stand before the marker code, so the first byte that
        // is not 0xff is the code.
        while (marker == 0xff) {
            if (!in.Byte(marker)) {
                return {Verdict::CutOff, size, 0};
            }
        }
        if (marker == 0xd9) {
            return {Verdict::Damaged, size, 0};  // ends before any scan
        }
        // These markers stand alone. Reading a length after one would swallow the start of the
        // next marker.
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01 || marker == 0xd8) {
            continue;
        }
        char length[2] = {};
        if (!in.Bytes(length, 2)) {
            return {Verdict::CutOff, size, 0};
        }
        // The length counts its own two bytes, so less than 2 is impossible and would make the
        // skips below negative.
        const int n = U16BigEndian(length, 0);
        if (n < 2) {
            return {Verdict::Damaged, size, 0};
        }
        if (IsFrameMarker(marker)) {
            char frame[5] = {};
            if (n < 2 + 5) {
                return {Verdict::Damaged, size, 0};
            }
            if (!in.Bytes(frame, 5)) {
                return {Verdict::CutOff, size, 0};
            }
            // The frame begins with the sample precision, then gives height before width. With n =
            // 17, as three components need, 10 bytes are left to skip.
            size = QSize(U16BigEndian(frame, 3), U16BigEndian(frame, 1));
            if (!in.Skip(n - 2 - 5)) {
                return {Verdict::CutOff, size, 0};
            }
            continue;
        }
        // The scan's own header is skipped before the loop ends, so that Offset() below is the
        // first byte of coded data.
        if (!in.Skip(n - 2)) {
            return {Verdict::CutOff, size, 0};
        }
        if (marker == 0xda) {
            break;
        }
    }
    if (size.isEmpty()) {
        return {Verdict::Damaged, size, 0};
    }
    if (qint64(size.width()) * size.height() > CMaskFile::kMaxPixels) {
        return {Verdict::TooLarge, size, 0};
    }
    const qint64 scanAt = in.Offset();
    // The search never starts before the scan: a thumbnail embedded in the headers has an end
    // marker of its own, which would pass for the picture's in a short file. A file of 1,000,000
    // bytes is searched from 934,464 unless its scan begins later.
    const qint64 tailAt = std::max(scanAt, file.size() - 64 * 1024);
    if (!file.seek(tailAt)) {
        return {Verdict::CutOff, size, 0};
    }
    const QByteArray tail = file.readAll();
    return {tail.contains("\xff\xd9") ? Verdict::Whole : Verdict::CutOff, size, 0};
}

}  // namespace

CMaskFile CMaskFile::Check(const QString& path) {
    return Check(path, ImageTypeOf(ExtensionOf(path)));
}

CMaskFile CMaskFile::Check(const QString& path, int type) {
    CMaskFile result;
    result.fileName = PathText::FileNameOf(path);
    // Only a regular file counts: opening a named pipe or a device for reading could
    // block the window, and a folder is no mask.
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        result.judged = Verdict::Missing;
        return result;
    }
    result.fileBytes = file.size();
    Judgement j;
    switch (type) {
        case ImageType::Bmp:
            j = JudgeBmp(file);
            break;
        case ImageType::Gif:
            j = JudgeGif(file);
            break;
        case ImageType::Jpeg:
            j = JudgeJpeg(file);
            break;
        default:
            break;
    }
    result.judged = j.verdict;
    result.size = j.size;
    result.declaredBytes = j.declaredBytes;
    // Only a file of its format, whole by its header, is asked about: one that is not of
    // it keeps the store's old answer.
    if (result.judged == Verdict::Whole && !result.size.isEmpty() && pictureProbe != nullptr) {
        file.close();
        result.readerSays = pictureProbe(path, type);
        if (!result.readerSays.isEmpty()) {
            result.judged = Verdict::NoPicture;
        }
    }
    return result;
}

void CMaskFile::SetPictureProbe(PictureProbe probe) {
    pictureProbe = probe;
}

bool CMaskFile::Refused() const {
    return judged == Verdict::CutOff || judged == Verdict::TooLarge || judged == Verdict::Damaged ||
           judged == Verdict::NoPicture;
}

QString CMaskFile::TooLargeText(const QString& what, QSize picture) {
    return QStringLiteral(
               "Mask too large: %1 is %2 x %3 pixels; a mask may have at most %4 "
               "megapixels.")
        .arg(what)
        .arg(picture.width())
        .arg(picture.height())
        .arg(kMaxPixels / 1'000'000);
}

QString CMaskFile::Reason() const {
    switch (judged) {
        case Verdict::CutOff:
            return declaredBytes > 0 ? QStringLiteral(
                                           "the file is cut off: its header declares "
                                           "%1 bytes, the file holds %2")
                                           .arg(declaredBytes)
                                           .arg(fileBytes)
                                     : QStringLiteral("the file ends inside its picture");
        case Verdict::TooLarge:
            return QStringLiteral("%1 x %2 pixels, over %3 megapixels")
                .arg(size.width())
                .arg(size.height())
                .arg(kMaxPixels / 1'000'000);
        case Verdict::Damaged:
            return QStringLiteral("its header describes no picture");
        case Verdict::NoPicture:
            return QStringLiteral("the image reader gives no picture: %1").arg(readerSays);
        case Verdict::Whole:
        case Verdict::Missing:
            break;
    }
    return {};
}

QString CMaskFile::RefusalText() const {
    switch (judged) {
        case Verdict::CutOff:
            return declaredBytes > 0 ? QStringLiteral(
                                           "Mask file is cut off: %1\nIts header declares %2 "
                                           "bytes; the file holds %3.")
                                           .arg(fileName)
                                           .arg(declaredBytes)
                                           .arg(fileBytes)
                                     : QStringLiteral(
                                           "Mask file is cut off: %1\nThe file ends inside its "
                                           "picture.")
                                           .arg(fileName);
        case Verdict::TooLarge:
            return TooLargeText(fileName, size);
        case Verdict::Damaged:
            return QStringLiteral("Mask file is damaged: %1\nIts header describes no picture.")
                .arg(fileName);
        case Verdict::NoPicture:
            return QStringLiteral("Mask file gives no picture: %1\nThe image reader says: %2.")
                .arg(fileName, readerSays);
        case Verdict::Whole:
        case Verdict::Missing:
            break;
    }
    return {};
}
