/*
 * Looks at device nodes, comedi cards and the process's own rights, and hands back what the system
 * says as plain values and text. The calls need no order and keep no state between them; a card or
 * port is opened only for the length of one call. Failures come back as data: a text in the node,
 * an errno, or words in *why. Names of users and groups fall back to their numbers when the system
 * has no entry for them.
 */
#include "platform/CDeviceProbe.h"

#include <comedilib.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString GroupName(gid_t gid) {
    // The entry lies in storage that the next lookup may overwrite, so the name is copied out at
    // once.
    if (const group* g = ::getgrgid(gid)) {
        return QString::fromLocal8Bit(g->gr_name);
    }
    return QString::number(gid);
}

QString OwnerName(uid_t uid) {
    if (const passwd* p = ::getpwuid(uid)) {
        return QString::fromLocal8Bit(p->pw_name);
    }
    return QString::number(uid);
}

QString SubdeviceKind(int type) {
    static const QHash<int, QString> kinds = {{COMEDI_SUBD_UNUSED, QStringLiteral("unused")},
                                              {COMEDI_SUBD_AI, QStringLiteral("analog input")},
                                              {COMEDI_SUBD_AO, QStringLiteral("analog output")},
                                              {COMEDI_SUBD_DI, QStringLiteral("digital input")},
                                              {COMEDI_SUBD_DO, QStringLiteral("digital output")},
                                              {COMEDI_SUBD_DIO, QStringLiteral("digital I/O")},
                                              {COMEDI_SUBD_COUNTER, QStringLiteral("counter")},
                                              {COMEDI_SUBD_TIMER, QStringLiteral("timer")}};
    return kinds.value(type, QStringLiteral("type %1").arg(type));
}

}  // namespace

CDeviceProbe::Node CDeviceProbe::Probe(const QString& path) {
    Node node;
    const QFileInfo info(path);
    // Read before stat, so a dangling link still reports its target next to the error.
    if (info.isSymLink()) {
        node.target = info.symLinkTarget();
    }
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // stat follows links: everything below describes the node at the end of the link.
    if (::stat(native.constData(), &st) != 0) {
        node.error = SystemError(errno);
        return node;
    }
    node.exists = true;
    node.charDevice = S_ISCHR(st.st_mode);
    if (node.charDevice) {
        node.major = ::major(st.st_rdev);
        node.minor = ::minor(st.st_rdev);
        // The subsystem link resolves to the class directory: for 4:64 it ends in /sys/class/tty,
        // which gives "tty". With no such link the class stays empty.
        const QFileInfo subsystem(
            QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(node.major).arg(node.minor));
        node.deviceClass = QFileInfo(subsystem.canonicalFilePath()).fileName();
    }
    node.owner = OwnerName(st.st_uid);
    node.group = GroupName(st.st_gid);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 020660 becomes
    // 0660.
    node.mode = st.st_mode & 07777;
    // access judges by the real user and group ids, while UserName and Groups report the effective
    // ones.
    node.readWrite = ::access(native.constData(), R_OK | W_OK) == 0;
    return node;
}

// Returns 0 when the path opens and is a terminal, otherwise the errno that says why not. The
// settings are only read, so the port's line parameters stay as they were.
int CDeviceProbe::SerialOpenError(const QString& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the program's controlling terminal.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Asked of the open descriptor: the path may have been swapped since it was looked at.
    int error = 0;
    struct stat st {};
    termios settings{};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISCHR(st.st_mode)) {
        error = ENOTTY;
    } else if (::tcgetattr(fd, &settings) != 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

// *why is written only when the open fails, and the list is then empty.
QStringList CDeviceProbe::ComediSubdevices(const QString& path, QString* why) {
    QStringList lines;
    comedi_t* card = comedi_open(QFile::encodeName(path).constData());
    if (card == nullptr) {
        *why = QString::fromLocal8Bit(comedi_strerror(comedi_errno()));
        return lines;
    }
    lines << QStringLiteral("driver %1, board %2")
                 .arg(QString::fromLocal8Bit(comedi_get_driver_name(card)),
                      QString::fromLocal8Bit(comedi_get_board_name(card)));
    // comedi reports a failure here as -1, which skips the loop and leaves just the driver line.
    const int count = comedi_get_n_subdevices(card);
    for (int s = 0; s < count; ++s) {
        const auto subdevice = static_cast<unsigned>(s);
        lines << QStringLiteral("subdevice %1: %2, %3 channels")
                     .arg(s)
                     .arg(SubdeviceKind(comedi_get_subdevice_type(card, subdevice)))
                     .arg(comedi_get_n_channels(card, subdevice));
    }
    comedi_close(card);
    return lines;
}

QString CDeviceProbe::UserName() {
    if (const passwd* p = ::getpwuid(::geteuid())) {
        return QString::fromLocal8Bit(p->pw_name);
    }
    return QString::number(::geteuid());
}

QStringList CDeviceProbe::Groups() {
    // A size of 0 asks only for the count; none, or a failure, leaves ids empty and skips the
    // second call.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> ids(static_cast<std::size_t>(count > 0 ? count : 0));
    const int got = ids.empty() ? 0 : ::getgroups(count, ids.data());
    // getgroups need not include the effective group, so it goes first and a repeat is dropped
    // below.
    QStringList names{GroupName(::getegid())};
    for (int i = 0; i < got; ++i) {
        const QString name = GroupName(ids[static_cast<std::size_t>(i)]);
        if (!names.contains(name)) {
            names << name;
        }
    }
    return names;
}

bool CDeviceProbe::GroupExists(const QString& name) {
    return ::getgrnam(name.toLocal8Bit().constData()) != nullptr;
}

// Gives the soft limit, with -1 for unlimited; 0 also stands for a limit that could not be read.
long CDeviceProbe::RealtimeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
        return 0;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

bool CDeviceProbe::RealtimeGranted(int priority, QString* why) {
    // A thread of its own, as the bench thread asks from inside itself; it ends at once.
    int error = 0;
    std::thread probe([&error, priority] {
        sched_param param{};
        param.sched_priority = priority;
        // The result is the error code itself, not errno; the join makes it visible to the caller,
        // whose own scheduling is untouched.
        error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    });
    probe.join();
    if (error != 0) {
        *why = SystemError(error);
    }
    return error == 0;
}
