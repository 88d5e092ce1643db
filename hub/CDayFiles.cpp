#include "hub/CDayFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace {

const QRegularExpression& NamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:\\.([1-9]\\d{0,5}))?\\.jsonl(\\.gz)?$"));
    return pattern;
}

// A file of the folder, as a regular file only: a FIFO or a device planted there would
// never end, and a symlink could lead anywhere.
int OpenRegular(const QString& path, QString* error) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) {
            *error =
                QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error != nullptr) {
            *error = QStringLiteral("%1: not a regular file").arg(path);
        }
        return -1;
    }
    return fd;
}

// A program of an older version holds no lock, and a run that began before midnight writes
// on in its own day: a file written within a day may still be written to.
bool RecentlyWritten(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return info.st_mtime > ::time(nullptr) - 24 * 60 * 60;
}

}  // namespace

CDayFiles::~CDayFiles() {
    if (lockFd >= 0) {
        ::close(lockFd);
    }
}

QString CDayFiles::NameOf(const QDate& day, int number, bool compressed) {
    QString name = day.toString(Qt::ISODate);
    if (number > 0) {
        name += u'.' + QString::number(number);
    }
    return name + (compressed ? QStringLiteral(".jsonl.gz") : QStringLiteral(".jsonl"));
}

QDate CDayFiles::DayOf(const QString& name) {
    const QRegularExpressionMatch match = NamePattern().match(name);
    return match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
}

QStringList CDayFiles::Files(const QDate& day) const {
    struct Entry {
        QDate day;
        int number;
        QString name;
    };
    std::vector<Entry> entries;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = NamePattern().match(name);
        const QDate of = DayOf(name);
        if (!of.isValid() || (day.isValid() && of != day)) {
            continue;
        }
        entries.push_back({of, match.captured(2).toInt(), name});
    }
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.day, a.number, a.name) < std::tie(b.day, b.number, b.name);
    });
    QStringList files;
    for (const Entry& e : entries) {
        files << QDir(folder).filePath(e.name);
    }
    return files;
}

QStringList CDayFiles::CompressOldDays(const QDate& today, QStringList* notes) {
    QStringList done;
    if (lockFd < 0) {
        lockFd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (lockFd < 0) {
        // No folder yet: nothing to compress, and nobody else's days to keep.
        return done;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
        for (const QString& path : Files()) {
            const QString name = QFileInfo(path).fileName();
            if (name.endsWith(u".gz") || DayOf(name) >= today || RecentlyWritten(path)) {
                continue;
            }
            QString error;
            if (Compress(name, &error)) {
                done << name;
            } else if (notes != nullptr) {
                *notes << error;
            }
        }
    }
    // Shared from now on: while this program runs, nobody compresses.
    ::flock(lockFd, LOCK_SH);
    return done;
}

bool CDayFiles::Compress(const QString& name, QString* error) const {
    const QString source = QDir(folder).filePath(name);
    const QString target = source + QStringLiteral(".gz");
    const QString part = target + QStringLiteral(".part");
    if (QFileInfo::exists(target)) {
        *error = QStringLiteral("%1: %2 is there already; left as it is").arg(source, target);
        return false;
    }
    const int in = OpenRegular(source, error);
    if (in < 0) {
        return false;
    }
    // A part left by a program that died while compressing is made again.
    ::unlink(QFile::encodeName(part).constData());
    const int out = ::open(QFile::encodeName(part).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = QStringLiteral("%1: %2").arg(part, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(in);
        return false;
    }
    bool ok = true;
    gzFile gz = gzdopen(::dup(out), "wb9");
    ok = gz != nullptr;
    char buffer[65536];
    ssize_t n = 0;
    while (ok && (n = ::read(in, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = gzwrite(gz, buffer, unsigned(n)) == int(n);
    }
    if (gz != nullptr && gzclose(gz) != Z_OK) {
        ok = false;
    }
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    if (!ok ||
        ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("%1: could not be compressed; left as it is").arg(source);
        ::unlink(QFile::encodeName(part).constData());
        return false;
    }
    ::unlink(QFile::encodeName(source).constData());
    return true;
}

std::optional<QByteArray> CDayFiles::Read(const QString& path, QString* error,
                                          QByteArray* beforeDamage) {
    const int fd = OpenRegular(path, error);
    if (fd < 0) {
        return std::nullopt;
    }
    // zlib reads a plain file as it is.
    gzFile gz = gzdopen(fd, "rb");
    if (gz == nullptr) {
        ::close(fd);
        if (error != nullptr) {
            *error = QStringLiteral("%1: cannot be read").arg(path);
        }
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    int n = 0;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, n);
    }
    // A stream cut short reads as its part before the cut with no error from gzread: only
    // the close says the end never came.
    const bool ended = gzclose(gz) == Z_OK;
    const bool ok = n == 0 && ended;
    if (!ok) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: damaged").arg(path);
        }
        if (beforeDamage != nullptr) {
            *beforeDamage = std::move(bytes);
        }
        return std::nullopt;
    }
    return bytes;
}
