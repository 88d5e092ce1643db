#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// What the optics between the micromirror device and the sample do to the picture, undone
// on the way out: a mirror in the light path flips it, a lens or the board's mounting turns
// it, and the stage's zero seldom sits under the device's centre. A mask is drawn as the
// sample is to receive it; on the device it is mirrored first (left-right, then
// top-bottom), then turned clockwise by whole quarter turns, then centred and moved by the
// offset. Nothing is resampled: each mask pixel lands on exactly one device pixel, and only
// those pushed off the device are lost.
struct COpticsTransform {
    bool mirrorH = false;  // left and right exchanged
    bool mirrorV = false;  // top and bottom exchanged
    int quarterTurns = 0;  // clockwise, 0 to 3
    QPoint offset;         // device pixels, right and down

    // Far beyond any device; an offset past it is a typing slip, not an optics setting.
    static constexpr int kMaxOffset = 16384;

    bool operator==(const COpticsTransform&) const = default;
    bool IsIdentity() const { return *this == COpticsTransform(); }

    // A mask's size once turned.
    QSize Turned(const QSize& mask) const;
    // Where pixel p (or the pixels of r) of a mask of that size is in the mask mirrored
    // and turned.
    QPoint Map(const QPoint& p, const QSize& mask) const;
    QRect Map(const QRect& r, const QSize& mask) const;
    // The image mirrored and turned, pixel for pixel; one of fewer than 8 bits a pixel
    // comes back as 32-bit RGB.
    QImage Apply(const QImage& image) const;
    // Where the top-left corner of a mask of that size, mirrored and turned, lands on a
    // device of that size: centred (as an untransformed mask always was), then offset.
    QPoint Origin(const QSize& mask, const QSize& device) const;
    // The part of a mask, about its centre and in its own orientation, that can reach a
    // device of that size: what need be read and kept of a mask larger than the device.
    QSize Reach(const QSize& device) const;

    // The text the settings and the run record keep, "mirror=h,v turn=90 offset=3,-2"
    // ("mirror=none turn=0 offset=0,0" for none); FromText takes it back, and nothing else.
    QString Text() const;
    static std::optional<COpticsTransform> FromText(const QString& text);
};
