/*
 * Draws the run view through its own Paint onto an image or an SVG generator and saves the result
 * through QSaveFile, so a failed export leaves an existing file at path as it was. Both exports
 * first resize the caller's view and make it show everything, and it stays that way afterwards.
 */
#include "view/RunViewExport.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include "view/CRunView.h"

namespace RunViewExport {

namespace {

void LayOut(CRunView& view, QSize size) {
    view.resize(size);
    view.ShowAll();
}

}  // namespace

bool Png(CRunView& view, QSize size, const QString& path, QString* error) {
    LayOut(view, size);
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        view.Paint(painter, size);
    }
    QSaveFile file(path);
    // Stops at the first step that fails; without commit the temporary file is dropped.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool Svg(CRunView& view, QSize size, const QString& path, const QString& title, QString* error) {
    LayOut(view, size);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    {
        // The inner block ends the painter before commit: the generator finishes its output on the
        // device when painting ends.
        QPainter painter(&svg);
        view.Paint(painter, size);
    }
    if (!file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace RunViewExport
