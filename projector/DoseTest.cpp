#include "projector/DoseTest.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <limits>

#include "controls/PathText.h"
#include "masks/CMaskEditor.h"
#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"

namespace DoseTest {

QString Check(const Plan& plan) {
    // The product is taken in 64 bits so that large counts cannot wrap past the limit.
    if (plan.columns < 1 || plan.rows < 1 || plan.columns * qint64(plan.rows) > kMaxCells) {
        return QStringLiteral("Dose test: the grid takes 1 to %1 cells.").arg(kMaxCells);
    }
    // Guarantees cells of at least one pixel each way, since the cell size is a whole-number
    // division of the mask by the grid.
    if (plan.maskSize.width() < plan.columns || plan.maskSize.height() < plan.rows ||
        plan.maskSize.width() > kMaxSide || plan.maskSize.height() > kMaxSide) {
        return QStringLiteral("Dose test: the mask size must hold a pixel per cell, up to %1 x %1.")
            .arg(kMaxSide);
    }
    // The runner's shortest slot; a longer last time than an int holds is no dose test.
    const qint64 last = plan.firstMs + qint64(plan.stepMs) * (plan.columns * plan.rows - 1);
    // A first time of 100 and a step of 50 over 12 cells end at 100 + 50 * 11 = 650 ms. Rows
    // computes the same times in plain int, so this bound is what keeps them from overflowing.
    if (plan.firstMs < 10 || plan.stepMs < 0 || last > std::numeric_limits<int>::max()) {
        return QStringLiteral("Dose test: the first TIME is at least 10 ms, the step 0 or more.");
    }
    return {};
}

QString MaskPath(const QString& logPath, int cell, int cells) {
    QString base = logPath;
    if (base.endsWith(QStringLiteral(".log"), Qt::CaseInsensitive)) {
        base.chop(4);
    }
    // Padded to the width of the cell count, so that sorting by name keeps the cell order: cell 0
    // of 12 for "test.log" is "test_dose01.bmp", and of 120 it is "test_dose001.bmp".
    const int digits = std::max(2, int(QString::number(cells).size()));
    return QStringLiteral("%1_dose%2.bmp").arg(base).arg(cell + 1, digits, 10, QLatin1Char('0'));
}

QImage Feature(const Plan& plan, QString* error) {
    const int cellW = plan.maskSize.width() / plan.columns;
    const int cellH = plan.maskSize.height() / plan.rows;
    if (plan.feature.isEmpty()) {
        // A filled square of half the cell.
        const int side = std::max(1, std::min(cellW, cellH) / 2);
        QImage square(side, side, QImage::Format_Mono);
        square.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        std::memset(square.bits(), 0xFF, size_t(square.sizeInBytes()));
        return square;
    }
    // A cut-off feature would give every cell a lit block the file never held, each
    // exposed at its dose: it is checked as every mask is.
    if (const CMaskFile checked = CMaskFile::Check(plan.feature); checked.Refused()) {
        if (error != nullptr) {
            *error = QStringLiteral("Dose test: the feature %1 cannot be read (%2).")
                         .arg(PathText::FileNameOf(plan.feature), checked.Reason());
        }
        return {};
    }
    QImageReader reader(plan.feature);
    const QImage read = QFileInfo(plan.feature).isFile()
                            ? reader.read().convertToFormat(QImage::Format_Grayscale8)
                            : QImage();
    if (read.isNull()) {
        if (error != nullptr) {
            *error = QStringLiteral("Dose test: the feature %1 cannot be read (%2).")
                         .arg(PathText::FileNameOf(plan.feature),
                              QFileInfo(plan.feature).isFile() ? reader.errorString()
                                                               : QStringLiteral("no such file"));
        }
        return {};
    }
    QImage feature(read.size(), QImage::Format_Mono);
    feature.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    std::memset(feature.bits(), 0, size_t(feature.sizeInBytes()));
    for (int y = 0; y < read.height(); ++y) {
        const uchar* line = read.constScanLine(y);
        for (int x = 0; x < read.width(); ++x) {
            if (line[x] >= 128) {
                feature.setPixel(x, y, 1);
            }
        }
    }
    return feature;
}

QImage Mask(const Plan& plan, const QImage& feature, int cell) {
    const int cellW = plan.maskSize.width() / plan.columns;
    const int cellH = plan.maskSize.height() / plan.rows;
    // The grid sits in the middle of the mask, which the projector centres on the device.
    const QPoint grid((plan.maskSize.width() - cellW * plan.columns) / 2,
                      (plan.maskSize.height() - cellH * plan.rows) / 2);
    // For 1024 x 768 with 5 columns and 3 rows, cells are 204 x 256 and the 4 spare pixels put the
    // grid at x = 2. Cell 7 is column 2, row 1, so its box starts at (410, 256).
    const QRect box(grid + QPoint(cell % plan.columns * cellW, cell / plan.columns * cellH),
                    QSize(cellW, cellH));
    // The offset turns negative when the feature is larger than the cell, which keeps the
    // feature's centre on the cell's centre.
    const QPoint at =
        box.topLeft() + QPoint((cellW - feature.width()) / 2, (cellH - feature.height()) / 2);
    QImage mask(plan.maskSize, QImage::Format_Mono);
    if (mask.isNull()) {
        return {};
    }
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    std::memset(mask.bits(), 0, size_t(mask.sizeInBytes()));
    // Clipped to the cell, so a large feature lights nothing in its neighbours, which have
    // exposures of their own.
    const QRect drawn = QRect(at, feature.size()) & box;
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        for (int x = drawn.left(); x <= drawn.right(); ++x) {
            if (feature.pixelIndex(x - at.x(), y - at.y()) == 1) {
                mask.setPixel(x, y, 1);
            }
        }
    }
    return mask;
}

QList<CActionList::Row> Rows(const Plan& plan, const QStringList& maskPaths) {
    QList<CActionList::Row> rows;
    auto add = [&rows](const QString& kind, const QString& name, int ms, const QString& d) {
        CActionList::Row row;
        // The row number comes from the list's size before appending, so it starts at 1.
        row.cells = {QString::number(rows.size() + 1), kind, name, QString::number(ms), d};
        row.checked = true;
        rows.append(row);
    };
    for (int cell = 0; cell < maskPaths.size(); ++cell) {
        const QString& path = maskPaths[cell];
        add(QStringLiteral("MASK"), PathText::FileNameOf(path), kMaskMs, path);
        // With a first time of 100 and a step of 50, cell 3 is exposed for 250 ms. The OFF row
        // after it comes before the next MASK row, so masks change with the UV off.
        add(QStringLiteral("UV"), QStringLiteral("ON"), plan.firstMs + plan.stepMs * cell, {});
        add(QStringLiteral("UV"), QStringLiteral("OFF"), kOffMs, {});
    }
    return rows;
}

// Returns an empty text on success and otherwise the message for the operator.
QString WriteMasks(const Plan& plan, const QString& logPath, QStringList* maskPaths) {
    if (const QString fault = Check(plan); !fault.isEmpty()) {
        return fault;
    }
    QString error;
    const QImage feature = Feature(plan, &error);
    if (feature.isNull()) {
        return error;
    }
    const int cells = plan.columns * plan.rows;
    QStringList written;
    for (int cell = 0; cell < cells; ++cell) {
        const QString path = MaskPath(logPath, cell, cells);
        CxImage mask;
        mask.SetImage(Mask(plan, feature, cell));
        if (!mask.IsBinary() || !mask.Save(path, ImageType::Bmp)) {
            // Stops at the first failure: masks saved before it stay on disk, and maskPaths is
            // left untouched.
            return CMaskEditor::SaveFailedText(PathText::FileNameOf(path), mask.LastError());
        }
        written.append(path);
    }
    if (maskPaths != nullptr) {
        *maskPaths = written;
    }
    return {};
}

}  // namespace DoseTest
