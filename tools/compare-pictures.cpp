// Tells whether the guide's pictures still show what the program draws: each committed
// picture against the one rendered now, of the same name in another folder.
//   zelk-compare-pictures [--tolerance N] [--max-share PERCENT] COMMITTED_DIR RENDERED_DIR
// A pixel differs when any channel is more than N (default 24) apart, so that font
// smoothing and the odd blend of a rounded corner do not count; a picture fails when its
// share of differing pixels reaches PERCENT (default 0.5), when its size changed or when
// the rendered one is missing. Prints each picture's share; exits 1 on any failure.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTextStream>
#include <cstdlib>
#include <optional>

namespace {

constexpr auto kUsage =
    "usage: zelk-compare-pictures [--tolerance N] [--max-share PERCENT] COMMITTED_DIR "
    "RENDERED_DIR\n";

// The share of pixels, in percent, where some channel differs by more than the tolerance;
// none when the pictures cannot be laid over each other.
std::optional<double> DifferingShare(const QImage& committed, const QImage& rendered,
                                     int tolerance) {
    if (committed.size() != rendered.size()) {
        return std::nullopt;
    }
    const QImage a = committed.convertToFormat(QImage::Format_ARGB32);
    const QImage b = rendered.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(ra[x]) - qRed(rb[x])) > tolerance ||
                std::abs(qGreen(ra[x]) - qGreen(rb[x])) > tolerance ||
                std::abs(qBlue(ra[x]) - qBlue(rb[x])) > tolerance ||
                std::abs(qAlpha(ra[x]) - qAlpha(rb[x])) > tolerance) {
                ++differing;
            }
        }
    }
    const qint64 all = qint64(a.width()) * a.height();
    return all == 0 ? 0.0 : 100.0 * double(differing) / double(all);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    int tolerance = 24;
    double maxShare = 0.5;
    while (args.size() >= 2 && args[0].startsWith(u"--")) {
        bool ok = false;
        if (args[0] == u"--tolerance") {
            tolerance = args[1].toInt(&ok);
            ok = ok && tolerance >= 0 && tolerance <= 255;
        } else if (args[0] == u"--max-share") {
            maxShare = args[1].toDouble(&ok);
            ok = ok && maxShare >= 0 && maxShare <= 100;
        }
        if (!ok) {
            err << kUsage;
            return 2;
        }
        args.remove(0, 2);
    }
    if (args.size() != 2) {
        err << kUsage;
        return 2;
    }
    const QDir committedDir(args[0]);
    const QDir renderedDir(args[1]);
    const QStringList names = committedDir.entryList({"*.png"}, QDir::Files, QDir::Name);
    // A folder without pictures is a wrong path, not a clean bill.
    if (names.isEmpty()) {
        err << "no pictures in " << args[0] << "\n";
        return 1;
    }
    QStringList failed;
    for (const QString& name : names) {
        const QImage committed(committedDir.filePath(name));
        const QImage rendered(renderedDir.filePath(name));
        if (committed.isNull() || rendered.isNull()) {
            out << name << ": " << (committed.isNull() ? "unreadable" : "not rendered") << "\n";
            failed << name;
            continue;
        }
        const auto share = DifferingShare(committed, rendered, tolerance);
        if (!share) {
            out << name << ": size " << rendered.width() << "x" << rendered.height()
                << ", committed " << committed.width() << "x" << committed.height() << "\n";
            failed << name;
            continue;
        }
        out << name << ": " << QString::number(*share, 'f', 3) << "% of pixels differ\n";
        if (*share >= maxShare) {
            failed << name;
        }
    }
    if (!failed.isEmpty()) {
        out << "no longer as drawn (limit " << maxShare << "%): " << failed.join(u", ") << "\n";
        return 1;
    }
    return 0;
}
