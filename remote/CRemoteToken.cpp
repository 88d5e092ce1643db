/*
 * Keeps the remote token and other private files on disk and checks the token a call presents.
 * Ensure reads the token through ReadPrivate or makes one and stores it through WritePrivate.
 * Those two also serve the TLS key, so a change to their permission rules affects both. Admits
 * works on the token held in memory and touches no file.
 */
#include "remote/CRemoteToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <random>

#include "hub/CRunRecord.h"

namespace {

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

// The remote folder sits beside the runs folder: a runs path ending in zelk-lite/runs gives
// zelk-lite/remote.
QString CRemoteToken::Folder() {
    const QString runs = CRunRecord::Folder();
    return runs.isEmpty() ? QString() : QDir::cleanPath(runs + QStringLiteral("/../remote"));
}

// Writes a temporary file in the same folder and renames it over path, so a reader finds either
// the old content or the new, not a part of it.
bool CRemoteToken::WritePrivate(const QString& path, const QByteArray& bytes, QString* why) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // A leftover from an interrupted write must go first, because O_EXCL refuses a name that
    // exists.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temp.constData());
    // The mode is given at creation, so the file is at no moment open to others.
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, ErrnoText());
        return false;
    }
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                         static_cast<ssize_t>(bytes.size());
    // The data is forced to disk before the rename, so that after a power loss the final name does
    // not stand for content that was never written.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced ||
        ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, ErrnoText());
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

std::optional<QByteArray> CRemoteToken::ReadPrivate(const QString& path, QString* why) {
    // A symbolic link at path is refused. The checks below use the open descriptor, so they
    // concern the very file that is then read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, ErrnoText());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) {
        ::close(fd);
        *why = QStringLiteral("%1 is not a small regular file").arg(path);
        return std::nullopt;
    }
    // A secret others can read is a secret no longer: the bench stops rather than serve
    // with it.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        *why = QStringLiteral("%1 may be read by others (chmod 600 it)").arg(path);
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    ::close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    return bytes;
}

// Without renew, an existing file that is unreadable or too short is an error and is not replaced,
// so a token clients already hold changes only on request.
std::optional<std::string> CRemoteToken::Ensure(const QString& path, bool renew, QString* why) {
    if (path.isEmpty()) {
        *why = QStringLiteral("no home folder for the remote state");
        return std::nullopt;
    }
    if (!renew && QFileInfo::exists(path)) {
        const std::optional<QByteArray> bytes = ReadPrivate(path, why);
        if (!bytes) {
            return std::nullopt;
        }
        const QByteArray token = bytes->trimmed();
        if (token.size() < 16) {
            *why = QStringLiteral("%1 holds no token (renew it with --remote-token --renew)")
                       .arg(path);
            return std::nullopt;
        }
        return token.toStdString();
    }
    std::random_device random;
    QByteArray raw;
    // Eight 4-byte words make 32 bytes, which become 64 hex digits.
    for (int i = 0; i < 8; ++i) {
        const unsigned int word = random();
        raw.append(reinterpret_cast<const char*>(&word), sizeof(word));
    }
    const QByteArray token = raw.toHex();
    // The newline is for the file only; the trim on reading removes it.
    if (!WritePrivate(path, token + '\n', why)) {
        return std::nullopt;
    }
    return token.toStdString();
}

bool CRemoteToken::Admits(std::string_view header) const {
    constexpr std::string_view kScheme = "Bearer ";
    // With a 64-character token the header must be exactly 71 characters; this check also keeps
    // the indexing below in range.
    if (header.size() != kScheme.size() + token.size() || !header.starts_with(kScheme)) {
        return false;
    }
    // Differences are gathered over the whole token with no early exit, so the time taken does not
    // show where the first wrong character stands.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        differ |= static_cast<unsigned char>(header[kScheme.size() + i] ^ token[i]);
    }
    return differ == 0;
}
