#include "projector/COpticsTransform.h"

#include <QRegularExpression>
#include <QTransform>
#include <algorithm>
#include <cstdlib>
#include <utility>

QSize COpticsTransform::Turned(const QSize& mask) const {
    return quarterTurns % 2 == 0 ? mask : mask.transposed();
}

QPoint COpticsTransform::Map(const QPoint& p, const QSize& mask) const {
    int x = mirrorH ? mask.width() - 1 - p.x() : p.x();
    int y = mirrorV ? mask.height() - 1 - p.y() : p.y();
    int height = mask.height();
    int width = mask.width();
    for (int turn = 0; turn < quarterTurns; ++turn) {
        // A quarter turn clockwise: the left column becomes the top row.
        const int turnedX = height - 1 - y;
        y = x;
        x = turnedX;
        std::swap(width, height);
    }
    return {x, y};
}

QRect COpticsTransform::Map(const QRect& r, const QSize& mask) const {
    // From the corner pixels themselves: QRect::normalized() counts a rectangle whose
    // corners swapped as one reaching past them.
    const QPoint a = Map(r.topLeft(), mask);
    const QPoint b = Map(r.bottomRight(), mask);
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

QImage COpticsTransform::Apply(const QImage& image) const {
    // Qt's quarter turns copy pixels for 8 bits a pixel and more; for a bit a pixel they
    // would go through the painter.
    QImage out = image.depth() < 8 ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (mirrorH || mirrorV) {
        out = out.mirrored(mirrorH, mirrorV);
    }
    if (quarterTurns != 0) {
        out = out.transformed(QTransform().rotate(90.0 * quarterTurns));
    }
    return out;
}

QPoint COpticsTransform::Origin(const QSize& mask, const QSize& device) const {
    const QSize turned = Turned(mask);
    // Halved toward zero, as the device has always placed a mask: a mask larger than the
    // device shows the same centre whichever way it is cut.
    return QPoint((device.width() - turned.width()) / 2, (device.height() - turned.height()) / 2) +
           offset;
}

QSize COpticsTransform::Reach(const QSize& device) const {
    // Both ways of halving an odd difference, and the offset either side of the centre.
    const QSize onDevice(device.width() + 2 * std::abs(offset.x()) + 2,
                         device.height() + 2 * std::abs(offset.y()) + 2);
    return quarterTurns % 2 == 0 ? onDevice : onDevice.transposed();
}

QString COpticsTransform::Text() const {
    QStringList mirrors;
    if (mirrorH) {
        mirrors << QStringLiteral("h");
    }
    if (mirrorV) {
        mirrors << QStringLiteral("v");
    }
    return QStringLiteral("mirror=%1 turn=%2 offset=%3,%4")
        .arg(mirrors.isEmpty() ? QStringLiteral("none") : mirrors.join(u','))
        .arg(quarterTurns * 90)
        .arg(offset.x())
        .arg(offset.y());
}

std::optional<COpticsTransform> COpticsTransform::FromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^mirror=(none|h|v|h,v) turn=(0|90|180|270) offset=(-?\d{1,5}),(-?\d{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    COpticsTransform optics;
    const QString mirrors = match.captured(1);
    optics.mirrorH = mirrors.contains(u'h');
    optics.mirrorV = mirrors.contains(u'v');
    optics.quarterTurns = match.captured(2).toInt() / 90;
    optics.offset = QPoint(match.captured(3).toInt(), match.captured(4).toInt());
    if (std::abs(optics.offset.x()) > kMaxOffset || std::abs(optics.offset.y()) > kMaxOffset) {
        return std::nullopt;
    }
    return optics;
}
