#pragma once

#include <QString>

// Why a device of the bench would not open, said so that the operator can mend it: the
// device the program tried, the system's own words, and what to do about it. The serial
// ports, the DAQ card and the parallel port fail for the same few reasons; each kind of
// device brings its own hints.
namespace DeviceAccess {

enum class Cause {
    Missing,     // no device there, or no hardware behind the device file
    Permission,  // the operator's account may not open it
    Busy,        // another program (or another link of this one) holds it
    WrongKind,   // something there, but not that kind of device
    Other,
};

// What a kind of device says for each cause, as whole sentences.
struct Hints {
    QString missing;    // e.g. "No such device: plug the adapter in, or ..."
    QString group;      // the group that usually owns such devices: dialout, iocard, lp
    QString busy;       // e.g. "In use by another program: close it, or ..."
    QString wrongKind;  // e.g. "Not a serial port: ..."
};

Cause CauseOf(int error);
// The system's words for an errno value, as the C library says them.
QString SystemWords(int error);
// The device's own group when its mode lets that group read and write it, "" when not (and
// for root's group: nobody should be told to join it).
QString GroupWithAccess(const QString& path);
// The group to join to reach path: GroupWithAccess(path), else the usual group of such
// devices.
QString GroupFor(const QString& path, const QString& usual);
// The operator's sentence for a cause: what to do.
QString HintFor(Cause cause, const QString& path, const Hints& hints);
// "COM4 → /dev/ttyS3: Permission denied. Add the user to the dialout group and log in
// again." name is what the window calls the device; path is "" when there is none.
QString Explain(const QString& name, const QString& path, const QString& systemWords, Cause cause,
                const Hints& hints);
QString Explain(const QString& name, const QString& path, int error, const Hints& hints);

}  // namespace DeviceAccess
