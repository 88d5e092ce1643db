#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// The pictures that align the micromirror device with the camera and the stage, drawn in
// device pixels, one bit a pixel (colour 0 black, 1 lit). Lines and dots are one pixel
// wide, and every pitched pattern is laid from the centre pixel (width / 2, height / 2),
// where the crosshair also sits, so that its centre stays on the stage's zero whatever
// the pitch.
namespace CalibrationPattern {

enum class Kind {
    Orientation,   // an upright F and a square at the top left: shows every mirror and turn
    Grid,          // lines every pitch pixels, across and down
    Dots,          // one pixel every pitch pixels, across and down
    Crosshairs,    // a cross at the centre and one on each corner pixel
    Checkerboard,  // squares of pitch pixels
    White,
    Black,
};

struct Entry {
    Kind kind;
    QString shown;  // as the dialog lists it
    bool pitched;   // whether the pitch field counts
};
const QList<Entry>& All();

// The smallest pitch: at 1 a grid or a checkerboard is a uniform field.
constexpr int kMinPitch = 2;

// The pattern for a field of that size; null for a pitch below kMinPitch on a pitched
// kind, or an empty size.
QImage Make(Kind kind, const QSize& size, int pitch);
// The length of each arm of a crosshair on a field of that size, centre pixel excluded.
int ArmLength(const QSize& size);

// Writes pattern to path as a one-bit BMP; "" or why not, as the mask editor says it.
QString SaveAsMask(const QImage& pattern, const QString& path);

}  // namespace CalibrationPattern
