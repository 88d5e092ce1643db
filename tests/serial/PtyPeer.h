#pragma once

// The far end of a serial line for tests: a pseudo-terminal whose slave side the program
// opens as a serial port, while the test reads and writes the master side.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>

#include "tests/ScopedEnv.h"

class PtyPeer {
public:
    PtyPeer() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            char name[128] = {};
            if (::ptsname_r(master, name, sizeof name) == 0) {
                slave = QString::fromLatin1(name);
            }
        }
    }
    ~PtyPeer() { Unplug(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    QString SlavePath() const { return slave; }
    // The lamp's side, for a reader that waits on it with poll().
    int MasterFd() const { return master; }
    // The speed the program set on its side of the line.
    speed_t Speed() const {
        termios t{};
        const int fd = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::tcgetattr(fd, &t);
        ::close(fd);
        return cfgetospeed(&t);
    }
    void Write(const QByteArray& bytes) {
        [[maybe_unused]] const ssize_t n = ::write(master, bytes.constData(), bytes.size());
    }
    // What has arrived, up to limit bytes.
    QByteArray ReadAll(qsizetype limit = std::numeric_limits<qsizetype>::max()) {
        QByteArray out;
        char buffer[256];
        ssize_t n = 0;
        while (master >= 0 && out.size() < limit &&
               (n = ::read(master, buffer,
                           std::min<qsizetype>(sizeof buffer, limit - out.size()))) > 0) {
            out.append(buffer, n);
        }
        return out;
    }
    // The device goes away, as an adapter pulled out.
    void Unplug() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }

private:
    int master = -1;
    QString slave;
};

// Runs the event loop until done() holds; false if it has not within the guard time (a
// failure guard, never a measured time: long enough for a sanitizer build on a machine
// whose every core is busy).
inline bool ProcessUntil(const std::function<bool()>& done, int guardMs = 30000) {
    QDeadlineTimer guard(guardMs);
    while (!done()) {
        if (guard.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline QByteArray PortVariable(int n) {
    return "ZELK_COM" + QByteArray::number(n);
}

// Every COMn hidden while it lives, so that no device of the machine running the tests
// takes part; when it goes, each COMn is again what it was before, shown ports included.
class HiddenPorts {
public:
    HiddenPorts() {
        for (int n = 1; n <= int(ports.size()); ++n) {
            ports[n - 1].emplace(PortVariable(n).constData(), QByteArray());
        }
    }

private:
    std::array<std::optional<ScopedEnv>, 10> ports;
};

// COMn on path, while a HiddenPorts lives to give it back.
inline void ShowPort(int n, const QString& path) {
    qputenv(PortVariable(n).constData(), path.toLocal8Bit());
}
