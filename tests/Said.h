#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

// What the program said on stderr through Qt while the guard lived, from any thread (the
// log writer's and the bench's messages come from their own).
class Said {
public:
    Said() : earlier(qInstallMessageHandler(&Said::Note)) {
        const std::lock_guard lock(mutex);
        lines.clear();
    }
    ~Said() { qInstallMessageHandler(earlier); }
    Said(const Said&) = delete;
    Said& operator=(const Said&) = delete;

    static QStringList Lines() {
        const std::lock_guard lock(mutex);
        // A copy of its own: a shared one, let go of outside the lock, would race with the
        // next line growing the list in place.
        QStringList copy = lines;
        copy.detach();
        return copy;
    }
    static qsizetype Count(const QString& part) { return Lines().filter(part).size(); }

private:
    static void Note(QtMsgType, const QMessageLogContext&, const QString& text) {
        const std::lock_guard lock(mutex);
        lines << text;
    }
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler earlier;
};
