#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

// The day files of the run record in its folder: YYYY-MM-DD.jsonl, then YYYY-MM-DD.1.jsonl
// and on once a day's file reached its size limit, and each of them gzip-compressed
// (.jsonl.gz) once its day is over. A file is compressed into a new one and the old one
// removed only once the new one is whole on the disk: a record is never rewritten in
// place.
//
// Every program of the bench holds the folder's lock file (.lock) shared for its life; a
// program compresses only when it is the one program there, since a run started before
// midnight goes on writing the day it started in.
class CDayFiles {
public:
    explicit CDayFiles(QString folder) : folder(std::move(folder)) {}
    ~CDayFiles();
    CDayFiles(const CDayFiles&) = delete;
    CDayFiles& operator=(const CDayFiles&) = delete;

    // The name of a day's file number (0 the first), without the folder.
    static QString NameOf(const QDate& day, int number, bool compressed = false);
    // The day a record file's name is of; invalid for any other name.
    static QDate DayOf(const QString& name);

    // The files of day (all days when invalid), in the order they were written: by day,
    // then by number.
    QStringList Files(const QDate& day = {}) const;

    // Takes the folder's lock; when no other program holds it, compresses every plain file
    // of a day before today that nothing has written to for a day. The lock is then held, shared,
    // until this object goes. Any thread but the bench's: it reads and writes whole files. Returns
    // the files compressed; a file that cannot be is said in *notes and left as it is.
    QStringList CompressOldDays(const QDate& today, QStringList* notes = nullptr);

    // A record file's bytes, compressed or not; nullopt, with why in *error, when it is not
    // a regular file or cannot be read. A damaged one leaves what came before the damage
    // in *beforeDamage, for a reader that shows as much as there is.
    static std::optional<QByteArray> Read(const QString& path, QString* error = nullptr,
                                          QByteArray* beforeDamage = nullptr);

private:
    bool Compress(const QString& name, QString* error) const;

    QString folder;
    int lockFd = -1;
};
