#pragma once

// Reads the simulated card's write log, for tests that follow the valves the way the
// demo bench does.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include "platform/CLogWriter.h"
#include "tests/ScopedEnv.h"

struct SimWrite {
    QString dev;
    int port = -1;
    QString lines;
    QString image;
    qint64 ns = 0;
    bool operator==(const SimWrite& o) const {
        return dev == o.dev && port == o.port && lines == o.lines;
    }
};

// The write expected on a port, for comparing with what the log holds.
inline SimWrite W(int port, const char* lines, const char* dev = "Dev1") {
    SimWrite w;
    w.dev = dev;
    w.port = port;
    w.lines = lines;
    return w;
}

// A log file in a fresh folder, named to the simulated card through its variable; every
// card name is simulated while it lives.
class SimLog {
public:
    SimLog()
        : path(dir.filePath("daq.log")),
          logVariable("ZELK_DAQ_SIM_LOG", path.toLocal8Bit()),
          simVariable("ZELK_DAQ_SIM", "1") {}
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    // Every write so far; a line that does not follow the format gives port -1. The card
    // writes its log from a thread of its own, which has written every line once
    // FlushAll returns.
    QList<SimWrite> Writes() const {
        CLogWriter::FlushAll();
        static const QRegularExpression format(
            "^t_ns=(\\d+) dev=(\\S+) port=([0-3]) lines=([01]{8}) "
            "image=(\\[[01]{8}\\]\\[[01]{8}\\]\\[[01]{8}\\]\\[[01]{8}\\])$");
        QList<SimWrite> writes;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return writes;
        }
        const QByteArray all = file.readAll();
        for (const QByteArray& line : all.split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            const QRegularExpressionMatch m = format.match(QString::fromUtf8(line));
            SimWrite w;
            if (m.hasMatch()) {
                w.ns = m.captured(1).toLongLong();
                w.dev = QString::fromUtf8(QByteArray::fromPercentEncoding(m.captured(2).toUtf8()));
                w.port = m.captured(3).toInt();
                w.lines = m.captured(4);
                w.image = m.captured(5);
            }
            writes.append(w);
        }
        return writes;
    }
    void Clear() const {
        CLogWriter::FlushAll();
        QFile(path).resize(0);
    }
    QString Path() const { return path; }

private:
    QTemporaryDir dir;
    QString path;
    ScopedEnv logVariable;
    ScopedEnv simVariable;
};
