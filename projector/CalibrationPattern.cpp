#include "projector/CalibrationPattern.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "controls/PathText.h"
#include "masks/CMaskEditor.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"

namespace CalibrationPattern {

namespace {

// Distance from the centre's line in whole pitches, for pixels on either side.
int Phase(int at, int centre, int pitch) {
    const int d = (at - centre) % pitch;
    return d < 0 ? d + pitch : d;
}

int Cell(int at, int centre, int pitch) {
    const int d = at - centre;
    return d >= 0 ? d / pitch : -((-d + pitch - 1) / pitch);
}

QImage Field(const QSize& size, const std::function<bool(int x, int y)>& lit) {
    QImage image(size, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, lit(x, y) ? 1 : 0);
        }
    }
    return image;
}

}  // namespace

const QList<Entry>& All() {
    static const QList<Entry> all{
        {Kind::Orientation, QStringLiteral("Orientation: an upright F, a square top left"), false},
        {Kind::Grid, QStringLiteral("Grid"), true},
        {Kind::Dots, QStringLiteral("Dot array"), true},
        {Kind::Crosshairs, QStringLiteral("Crosshairs at the centre and the corners"), false},
        {Kind::Checkerboard, QStringLiteral("Checkerboard"), true},
        {Kind::White, QStringLiteral("Full white"), false},
        {Kind::Black, QStringLiteral("Full black"), false},
    };
    return all;
}

int ArmLength(const QSize& size) {
    return std::max(1, std::min(size.width(), size.height()) / 8);
}

QImage Make(Kind kind, const QSize& size, int pitch) {
    const bool pitched = kind == Kind::Grid || kind == Kind::Dots || kind == Kind::Checkerboard;
    if (size.isEmpty() || (pitched && pitch < kMinPitch)) {
        return {};
    }
    const int cx = size.width() / 2;
    const int cy = size.height() / 2;
    switch (kind) {
        case Kind::Orientation: {
            // A stroke a sixteenth of the shorter side, the F six strokes high.
            const int u = std::max(1, std::min(size.width(), size.height()) / 16);
            const QRect stem(cx - 2 * u, cy - 3 * u, u, 6 * u);
            const QRect top(cx - 2 * u, cy - 3 * u, 4 * u, u);
            const QRect middle(cx - 2 * u, cy - u / 2, 3 * u, u);
            const QRect corner(0, 0, u, u);
            return Field(size, [&](int x, int y) {
                const QPoint p(x, y);
                return stem.contains(p) || top.contains(p) || middle.contains(p) ||
                       corner.contains(p);
            });
        }
        case Kind::Grid:
            return Field(size, [&](int x, int y) {
                return Phase(x, cx, pitch) == 0 || Phase(y, cy, pitch) == 0;
            });
        case Kind::Dots:
            return Field(size, [&](int x, int y) {
                return Phase(x, cx, pitch) == 0 && Phase(y, cy, pitch) == 0;
            });
        case Kind::Crosshairs: {
            const int arm = ArmLength(size);
            const QPoint centres[] = {{cx, cy},
                                      {0, 0},
                                      {size.width() - 1, 0},
                                      {0, size.height() - 1},
                                      {size.width() - 1, size.height() - 1}};
            return Field(size, [&](int x, int y) {
                return std::ranges::any_of(centres, [&](const QPoint& c) {
                    return (y == c.y() && std::abs(x - c.x()) <= arm) ||
                           (x == c.x() && std::abs(y - c.y()) <= arm);
                });
            });
        }
        case Kind::Checkerboard:
            return Field(size, [&](int x, int y) {
                return (Cell(x, cx, pitch) + Cell(y, cy, pitch)) % 2 == 0;
            });
        case Kind::White:
            return Field(size, [](int, int) { return true; });
        case Kind::Black:
            return Field(size, [](int, int) { return false; });
    }
    return {};
}

QString SaveAsMask(const QImage& pattern, const QString& path) {
    CxImage mask;
    mask.SetImage(pattern);
    if (!mask.IsBinary() || !mask.Save(path, ImageType::Bmp)) {
        return CMaskEditor::SaveFailedText(PathText::FileNameOf(path), mask.LastError());
    }
    return {};
}

}  // namespace CalibrationPattern
