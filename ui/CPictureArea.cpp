/*
 * Scales a picture to the frame's contents once, when it is set, and keeps only that copy for
 * painting. Two-colour one-bit images go through FittedBinary, which keeps thin lines, and others
 * through Qt's scaler. SetFitted takes a copy made beforehand if its size matches and otherwise
 * falls back to SetImage. A null copy is the state for no picture.
 */
#include "ui/CPictureArea.h"

#include <QPainter>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// The bits of x0 to x1 - 1 of an MSB-first bit row, any of them set.
bool AnySet(const std::vector<uchar>& row, qint64 x0, qint64 x1) {
    for (qint64 x = x0; x < x1; ++x) {
        // Pixel 10 is in byte 1 under mask 0x20.
        if (row[size_t(x >> 3)] & (0x80 >> (x & 7))) {
            return true;
        }
    }
    return false;
}

// A one-bit mask (most significant bit first) shrunk or grown so that any patch holding
// the scarcer colour shows it.
QImage FittedBinary(const QImage& mono, const QSize& target) {
    const int width = mono.width();
    const int height = mono.height();
    const int fullBytes = width / 8;
    const int restBits = width % 8;
    // Bits past the width in a row's last byte are padding and must not be counted. A width of 13
    // leaves 5 bits, so the mask is 0xF8.
    const uchar restMask = restBits == 0 ? 0 : uchar(0xFF << (8 - restBits));
    const int rowBytes = fullBytes + (restBits == 0 ? 0 : 1);

    qint64 ones = 0;
    for (int y = 0; y < height; ++y) {
        const uchar* line = mono.constScanLine(y);
        for (int b = 0; b < fullBytes; ++b) {
            ones += std::popcount(line[b]);
        }
        if (restBits != 0) {
            ones += std::popcount(uchar(line[fullBytes] & restMask));
        }
    }
    // The drawing is whichever colour covers fewer pixels; its bits are made the set ones.
    const int ink = ones * 2 <= qint64(width) * height ? 1 : 0;
    // After this XOR a set bit means ink whichever colour it is, so AnySet needs only one test.
    const uchar flip = ink == 1 ? 0x00 : 0xFF;

    QImage out(target, QImage::Format_Mono);
    if (out.isNull()) {
        return {};
    }
    out.setColorTable(mono.colorTable());
    // Starts the copy as all background; the XOR in the loop then turns single pixels to ink.
    std::memset(out.bits(), ink == 1 ? 0x00 : 0xFF, size_t(out.sizeInBytes()));
    std::vector<uchar> patchRow(static_cast<size_t>(rowBytes));
    for (int ty = 0; ty < target.height(); ++ty) {
        const qint64 y0 = qint64(ty) * height / target.height();
        // Shrinking 10 rows to 4 gives the patches 0-1, 2-4, 5-6 and 7-9, with no row skipped.
        // When growing, both divisions can give the same row, and the maximum keeps the patch one
        // row high.
        const qint64 y1 = std::max(qint64(ty + 1) * height / target.height(), y0 + 1);
        std::fill(patchRow.begin(), patchRow.end(), uchar(0));
        for (qint64 y = y0; y < y1; ++y) {
            const uchar* line = mono.constScanLine(int(y));
            for (int b = 0; b < rowBytes; ++b) {
                // Merges the patch's rows into one, so each output pixel tests a single row of
                // bits.
                patchRow[size_t(b)] |= uchar(line[b] ^ flip);
            }
        }
        uchar* outLine = out.scanLine(ty);
        for (int tx = 0; tx < target.width(); ++tx) {
            const qint64 x0 = qint64(tx) * width / target.width();
            const qint64 x1 = std::max(qint64(tx + 1) * width / target.width(), x0 + 1);
            if (AnySet(patchRow, x0, x1)) {
                outLine[tx >> 3] ^= uchar(0x80 >> (tx & 7));
            }
        }
    }
    return out;
}

}  // namespace

CPictureArea::CPictureArea(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

QImage CPictureArea::Fitted(const QImage& image, const QSize& area) {
    if (image.isNull() || area.isEmpty()) {
        return {};
    }
    QSize target = image.size().scaled(area, Qt::KeepAspectRatio);
    // Integer scaling can round a thin side to 0: 1000x1 in a 100x100 area gives 100x0, raised
    // here to 100x1.
    target = target.expandedTo(QSize(1, 1));
    if (image.depth() == 1 && image.colorCount() == 2) {
        // FittedBinary reads bits most significant first, so the other one-bit format is
        // converted.
        return FittedBinary(image.format() == QImage::Format_Mono
                                ? image
                                : image.convertToFormat(QImage::Format_Mono),
                            target);
    }
    const bool shrinks = target.width() < image.width();
    return image
        .scaled(target, Qt::IgnoreAspectRatio,
                shrinks ? Qt::SmoothTransformation : Qt::FastTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

void CPictureArea::SetImage(const QImage& image) {
    // Uses the size at the time of the call; a later resize moves the copy but does not scale it
    // again.
    shown = Fitted(image, contentsRect().size());
    update();
}

void CPictureArea::SetFitted(const QImage& image, const QImage& fitted) {
    const QSize area = Area();
    // This size formula must stay equal to the target in Fitted, or ready copies are refused and
    // the scaling is done again here.
    if (area.isEmpty() || fitted.isNull() ||
        fitted.size() != image.size().scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))) {
        SetImage(image);
        return;
    }
    shown = fitted;
    update();
}

void CPictureArea::Clear() {
    shown = QImage();
    update();
}

QRect CPictureArea::ShownRect() const {
    const QRect area = contentsRect();
    const QSize size = shown.size();
    return {QPoint(area.x() + (area.width() - size.width()) / 2,
                   area.y() + (area.height() - size.height()) / 2),
            size};
}

void CPictureArea::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (shown.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(ShownRect().topLeft(), shown);
}
