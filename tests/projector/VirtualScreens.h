#pragma once

// The offscreen platform with the bench's screens: the operator's monitor, on which the
// main window opens, and the micromirror device beside it. Names sort the monitor first,
// since the offscreen platform makes the first name its primary screen.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>

namespace VirtualScreens {

// The offscreen platform of Qt 6.4 does not scale windows by a screen's own ratio (set
// QT_SCALE_FACTOR for that), so none is given here.
struct Screen {
    const char* name;
    int x, width, height;  // pixels
};

// Writes the platform's configuration into dir and points QT_QPA_PLATFORM at it; call
// before the application object exists. Aborts when the file cannot be written.
inline void Use(const QTemporaryDir& dir, std::initializer_list<Screen> screens) {
    QByteArray json = R"({"synchronousWindowSystemEvents": false, "screens": [)";
    bool first = true;
    for (const Screen& s : screens) {
        json += (first ? "" : ",") +
                QStringLiteral(R"({"name": "%1", "x": %2, "y": 0, "width": %3, "height": %4, )"
                               R"("logicalDpi": 96, "logicalBaseDpi": 96})")
                    .arg(QString::fromLatin1(s.name))
                    .arg(s.x)
                    .arg(s.width)
                    .arg(s.height)
                    .toUtf8();
        first = false;
    }
    json += "]}";
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
        std::abort();
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
}

// The screen of that name; aborts when there is none.
inline QScreen* Named(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name) {
            return s;
        }
    }
    qFatal("no screen %s", qPrintable(name));
}

}  // namespace VirtualScreens
