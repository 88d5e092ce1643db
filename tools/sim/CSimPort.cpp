/*
 * Serves one instrument on a pseudo-terminal from the Qt event loop. OnReadable cuts the bytes
 * from master into lines, OnLine passes them to the instrument and queues the replies in pending
 * with their due time, and the single-shot timer runs WriteDue, which writes what is due and has
 * ArmNext start the timer again. Plug sets up the terminal, link and notifier; Unplug takes them
 * down and drops half-read input and queued replies, while the instrument keeps its state for the
 * next Plug.
 */
#include "tools/sim/CSimPort.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>

#include "tools/sim/CSimLog.h"

CSimPort::CSimPort(std::unique_ptr<CSimInstrument> i, QString path, Options o, CSimLog& l,
                   QObject* parent)
    : QObject(parent), instrument(std::move(i)), linkPath(std::move(path)), options(o), log(l) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CSimPort::WriteDue);
}

CSimPort::~CSimPort() {
    // Unplug writes to the log, so the log has to outlive the port.
    Unplug();
}

bool CSimPort::Plug(QString* error) {
    if (IsPlugged()) {
        return true;
    }
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    // lstat looks at the link itself, so a link left dangling by an earlier run still counts as a
    // symlink and is replaced.
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = linkPath + QStringLiteral(": exists and is not a symlink; not replaced");
        return false;
    }
    // Non-blocking, because OnReadable reads until nothing is left and would otherwise stall the
    // event loop.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    char slave[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slave, sizeof slave) != 0) {
        *error = QStringLiteral("no pseudo-terminal: ") + QString::fromLocal8Bit(strerror(errno));
        Unplug();
        return false;
    }
    holder = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (holder >= 0 && ::tcgetattr(holder, &raw) == 0) {
        // Raw, as a serial line is: no echo of commands, no CR turned into LF.
        ::cfmakeraw(&raw);
        ::tcsetattr(holder, TCSANOW, &raw);
    }
    ::unlink(link.constData());
    // symlink() fails on an existing path, hence the unlink just before it.
    if (::symlink(slave, link.constData()) != 0) {
        *error = linkPath + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        Unplug();
        return false;
    }
    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CSimPort::OnReadable);
    log.Write(CSimLog::NowNs(), instrument->Name(), "plug", link + " -> " + slave);
    return true;
}

void CSimPort::Unplug() {
    // Makes a second call harmless, and lets Plug call this after a failure at any stage.
    if (master < 0) {
        return;
    }
    delete notifier;
    notifier = nullptr;
    timer.stop();
    pending.clear();
    lineBuffer.clear();
    afterCr = false;
    if (holder >= 0) {
        ::close(holder);
        holder = -1;
    }
    ::close(master);
    master = -1;
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    // Removes the path only if it is still a symlink, not a file put there since.
    if (::lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(link.constData());
    }
    log.Write(CSimLog::NowNs(), instrument->Name(), "unplug", link);
}

void CSimPort::OnReadable() {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN) {
                // Not expected while we hold the slave side; stop listening rather than
                // spin on the error.
                log.Write(CSimLog::NowNs(), instrument->Name(), "drop",
                          QByteArray("read: ") + strerror(errno));
                notifier->setEnabled(false);
            }
            return;
        }
        // One time for the whole chunk: commands that arrive together also fall due together.
        const qint64 now = CSimLog::NowNs();
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            // Swallows the LF of a CR LF pair, even when the two come in separate reads. Otherwise
            // the LF would end an empty line, which is a command to an instrument that takes empty
            // lines.
            if (c == '\n' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                // Empties lineBuffer as it hands the line over, so the next command starts clean.
                OnLine(std::exchange(lineBuffer, QByteArray()), now);
            } else if (lineBuffer.size() < 4096) {
                lineBuffer.append(c);
            }
        }
    }
}

void CSimPort::OnLine(const QByteArray& line, qint64 nowNs) {
    if (line.isEmpty() && !instrument->TakesEmptyLines()) {
        return;
    }
    log.Write(nowNs, instrument->Name(), "rx", line);
    const QByteArray end = options.crlf ? "\r\n" : "\r";
    for (const QByteArray& reply : instrument->OnCommand(line, nowNs)) {
        // The delay is the same for every reply and the clock does not run backwards, so pending
        // stays sorted by due time and its front is the next one due.
        pending.emplace_back(nowNs + options.replyDelayNs, reply + end);
    }
    ArmNext();
}

void CSimPort::WriteDue() {
    const qint64 now = CSimLog::NowNs();
    while (!pending.empty() && pending.front().first <= now) {
        const QByteArray bytes = pending.front().second;
        pending.pop_front();
        const ssize_t n = ::write(master, bytes.constData(), static_cast<size_t>(bytes.size()));
        // A short or failed write is logged as a drop and not tried again.
        log.Write(CSimLog::NowNs(), instrument->Name(), n == bytes.size() ? "tx" : "drop", bytes);
    }
    ArmNext();
}

void CSimPort::ArmNext() {
    // A running timer was started for an earlier or equal due time, so it can stay as it is.
    if (pending.empty() || timer.isActive()) {
        return;
    }
    const qint64 wait = pending.front().first - CSimLog::NowNs();
    // Rounds up to whole milliseconds: 19.2 ms waits 20, as rounding down would fire before the
    // reply is due. A time already past gives 0.
    timer.start(static_cast<int>(std::max<qint64>(0, (wait + 999'999) / 1'000'000)));
}
