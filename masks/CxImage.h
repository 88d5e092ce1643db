#pragma once

#include <QImage>
#include <QString>

class QPainter;

// A mask image being previewed or edited, loaded and saved with the format codes of
// ImageType.
//
// A mask drives micromirrors, each either on or off. An image that holds no more than two
// colours is therefore kept at one bit a pixel and stays so through every transform and
// save: a gray edge made by smoothing would expose a halo that the operator never drew.
// Uncovered corners of a turned mask take the darker of its two colours, the mirrors off.
// Images of more colours keep their depth and turn smoothly, with black corners.
//
// Positive angles turn clockwise on the screen, and a turned picture grows to hold the
// whole turned image. Turns add up on the untouched source and each shows the source
// turned by the sum, so repeated turns never grow the picture beyond one turn's bounding
// box, and eight turns of 45 degrees give back the source exactly. A picture over
// CMaskFile::kMaxPixels is neither loaded nor made by a turn.
class CxImage {
public:
    CxImage() = default;

    // An unknown format code loads nothing and leaves the image as it was; a file that
    // cannot be read leaves the image empty, so a picture never shows another file's mask.
    // A file that CMaskFile refuses, or a picture over CMaskFile::kMaxPixels, is not read.
    bool Load(const QString& path, int type);
    // The last Load refused the file (cut off, damaged, too large); LastError says why.
    bool Refused() const { return refused; }
    // Writes the whole file or nothing: a failed save leaves an earlier file of that name
    // as it was. An unknown format code writes nothing and fails.
    bool Save(const QString& path, int type) const;

    // Left and right exchanged.
    bool Mirror();
    // A quarter turn counter-clockwise.
    bool RotateLeft();
    // A quarter turn clockwise.
    bool RotateRight();
    // Degrees, clockwise. Multiples of 90 are exact quarter turns. A failed transform
    // leaves the picture as it was; LastError says why, or is empty when there was no
    // picture to transform.
    bool Rotate(float angle);
    // Stretched into the rectangle, aspect ratio not kept. An empty image draws nothing.
    void Draw(QPainter& painter, int x, int y, int width, int height) const;

    bool IsValid() const { return !image.isNull(); }
    bool IsBinary() const { return image.depth() == 1; }
    const QImage& Image() const { return image; }
    // Takes a picture as Load would have read it.
    void SetImage(const QImage& picture);
    // Why the last Load, Save or transform failed, in words for the operator.
    QString LastError() const { return lastError; }

private:
    bool NoPicture();
    // Shows from turned by degrees clockwise, from becoming the source; on failure
    // nothing changes.
    bool Show(const QImage& from, double degrees);

    QImage image;     // as shown and saved
    QImage source;    // as loaded, mirrored and quarter-turned; image is it turned by turn
    double turn = 0;  // degrees clockwise, 0 to 360, 0 whenever a multiple of 90
    mutable QString lastError;
    bool refused = false;
};
