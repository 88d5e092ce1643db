#pragma once

#include <QImage>

// A mask image being previewed or edited.
class CxImage {
public:
    CxImage() = default;

    bool IsValid() const { return !image.isNull(); }
    const QImage& Image() const { return image; }

private:
    QImage image;
};
