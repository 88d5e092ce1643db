/*
 * Turns a failed open into one message for the operator: the errno gives both the system's words
 * and a cause, and the cause picks the hint. Only the permission hint looks at the device file
 * itself, to name the group that may open it. Nothing is kept between calls.
 */
#include "platform/DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace DeviceAccess {

Cause CauseOf(int error) {
    switch (error) {
        // A /dev/ttyS file with no UART behind it, or a card whose driver is not loaded,
        // answers the open with EIO or ENXIO: as good as missing to the operator.
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO:
        case ENOTDIR:
            return Cause::Missing;
        case EACCES:
        case EPERM:
        case EROFS:
            return Cause::Permission;
        case EBUSY:
        case EWOULDBLOCK:
            return Cause::Busy;
        case ENOTTY:
        case EINVAL:
        case EISDIR:
            return Cause::WrongKind;
        default:
            return Cause::Other;
    }
}

QString SystemWords(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString GroupWithAccess(const QString& path) {
    // stat follows symbolic links, so a link to a device gives the group of the device. Both group
    // bits must be set: mode 0660 passes, 0640 gives "".
    struct stat st {};
    if (path.isEmpty() || ::stat(path.toLocal8Bit().constData(), &st) != 0 || st.st_gid == 0 ||
        (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A group id with no entry returns 0 and leaves found null, so both are checked; a buffer too
    // small is an error and also ends in "".
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    // gr_name points into buffer, so it is copied out before the buffer goes.
    return QString::fromLocal8Bit(found->gr_name);
}

QString GroupFor(const QString& path, const QString& usual) {
    const QString own = GroupWithAccess(path);
    return own.isEmpty() ? usual : own;
}

QString HintFor(Cause cause, const QString& path, const Hints& hints) {
    switch (cause) {
        case Cause::Missing:
            return hints.missing;
        case Cause::Permission:
            return QStringLiteral("Add the user to the %1 group and log in again.")
                .arg(GroupFor(path, hints.group));
        case Cause::Busy:
            return hints.busy;
        case Cause::WrongKind:
            return hints.wrongKind;
        case Cause::Other:
            break;
    }
    return {};
}

QString Explain(const QString& name, const QString& path, const QString& systemWords, Cause cause,
                const Hints& hints) {
    QString text = path.isEmpty() ? name : QStringLiteral("%1 → %2").arg(name, path);
    text += QStringLiteral(": ") + systemWords;
    // Words that already end in a full stop do not get a second one.
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    // Cause::Other, or a hint left empty, ends the message after the system's words.
    if (const QString hint = HintFor(cause, path, hints); !hint.isEmpty()) {
        text += u' ' + hint;
    }
    return text;
}

QString Explain(const QString& name, const QString& path, int error, const Hints& hints) {
    return Explain(name, path, SystemWords(error), CauseOf(error), hints);
}

}  // namespace DeviceAccess
