#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "sequence/CActionList.h"

// A dose test for a new resin: the same feature in every cell of a grid, the cells
// exposed one after another at rising times. It is an ordinary sequence: for each cell a
// MASK row whose mask shows the feature in that cell only, "UV ON" for that cell's time
// and "UV OFF". The masks are 1-bit BMP files beside the sequence file, so the operator
// loads, inspects, edits, saves and runs the test like any other sequence.
namespace DoseTest {

struct Plan {
    QSize maskSize{1920, 1080};  // the device's pixels
    int columns = 4;
    int rows = 3;
    int firstMs = 1000;  // the first cell's exposure
    int stepMs = 500;    // added for each next cell
    QString feature;     // an image file, light where the feature is; "" for a square
};

// A sequence the operator can still read through in the list, and masks within what a
// device has.
inline constexpr int kMaxCells = 100;
inline constexpr int kMaxSide = 8192;
// The MASK row's TIME: the device shows the new mask within a frame or two.
inline constexpr int kMaskMs = 100;
// The "UV OFF" row's TIME: the shutter closed before the next cell's mask goes up.
inline constexpr int kOffMs = 100;

// Why plan cannot be built, for the operator; "" when it can.
QString Check(const Plan& plan);
// The mask file of cell (from 0) for the sequence at logPath: "<name>_dose07.bmp".
QString MaskPath(const QString& logPath, int cell, int cells);
// Cell's mask: black, the feature centred in the cell, cut to it. feature as Feature().
QImage Mask(const Plan& plan, const QImage& feature, int cell);
// The feature of plan, one bit a pixel, set where it is light; null when it cannot be read.
QImage Feature(const Plan& plan, QString* error);
// The rows, numbered from 1, for the masks at maskPaths (one per cell).
QList<CActionList::Row> Rows(const Plan& plan, const QStringList& maskPaths);
// Writes every mask beside logPath; "" on success, else the message for the operator.
// The sequence file itself is the caller's to write, once every mask is there.
QString WriteMasks(const Plan& plan, const QString& logPath, QStringList* maskPaths);

}  // namespace DoseTest
