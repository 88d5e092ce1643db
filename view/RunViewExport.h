#pragma once

#include <QSize>
#include <QString>

class CRunView;

// The view as a picture for a report, drawn as the window draws it: PNG, or SVG for a
// document that is printed larger.
namespace RunViewExport {

// view is laid out for size first. False, with why in *error, when the file cannot be
// written.
bool Png(CRunView& view, QSize size, const QString& path, QString* error);
bool Svg(CRunView& view, QSize size, const QString& path, const QString& title, QString* error);

}  // namespace RunViewExport
