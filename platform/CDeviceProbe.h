#pragma once

#include <QString>
#include <QStringList>

// What the system says about the bench's devices and the operator's rights, without
// touching an instrument: the parallel port is not claimed (a claim waits while another
// program holds it), and a serial port is only opened as the window's link opens it,
// without blocking, to ask the tty whether it is one; no byte goes out and no setting
// changes, though its modem lines rise for that moment as at any open. A comedi card is
// opened to read its subdevices, which changes no line.
class CDeviceProbe {
public:
    // The kernel's major device numbers of ppdev and comedi.
    static constexpr unsigned kPpdevMajor = 99;
    static constexpr unsigned kComediMajor = 98;

    struct Node {
        bool exists = false;
        bool charDevice = false;
        unsigned major = 0;
        unsigned minor = 0;
        // The kernel's class of a character device as sysfs files it ("tty", "mem",
        // "misc"); "" where sysfs names none, as for a pseudo-terminal.
        QString deviceClass;
        // The device a symlink (a udev name, /dev/serial/by-id/…) points to; "" when the
        // path is the device itself.
        QString target;
        // The device's owner, group and permission bits, and whether this user may read
        // and write it.
        QString owner;
        QString group;
        unsigned mode = 0;
        bool readWrite = false;
        QString error;  // the system's word for a path that is missing
    };
    static Node Probe(const QString& path);

    // 0 when path opens as the window's link opens a serial port and answers as a tty
    // does; else the errno of the open or the question (ENOTTY for /dev/null).
    static int SerialOpenError(const QString& path);

    // One line per subdevice of the comedi card at path ("0 digital I/O, 32 channels"),
    // its driver and board first; the reason instead when it does not open.
    static QStringList ComediSubdevices(const QString& path, QString* why);

    // This user's name and the names of the groups this process runs with (a group added
    // since the login is not among them).
    static QString UserName();
    static QStringList Groups();
    static bool GroupExists(const QString& name);

    // RLIMIT_RTPRIO (soft limit; -1 for unlimited), and whether a thread of this process
    // gets SCHED_FIFO at the priority the bench thread asks for (*why when not).
    static long RealtimeLimit();
    static bool RealtimeGranted(int priority, QString* why);
};
