#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <thread>

#include "devices/valves/ValveText.h"
#include "hub/CDayFiles.h"
#include "hub/CRunRecord.h"
#include "platform/CLogWriter.h"
#include "tests/ScopedEnv.h"

namespace {

// The file (or link) at path as last written hours ago.
bool Age(const QString& path, int hours) {
    const timespec at{::time(nullptr) - hours * 3600, 0};
    const timespec times[2] = {at, at};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// A file last written two days ago, unless told otherwise.
bool WriteFile(const QString& path, const QByteArray& bytes, int ageHours = 48) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return Age(path, ageHours);
}

// The lines of every day file of the folder, in the order written.
QList<QByteArray> AllLines(const QString& folder) {
    CLogWriter::FlushAll();
    QList<QByteArray> lines;
    for (const QString& path : CDayFiles(folder).Files()) {
        for (const QByteArray& line : CDayFiles::Read(path).value_or(QByteArray()).split('\n')) {
            if (!line.isEmpty()) {
                lines << line;
            }
        }
    }
    return lines;
}

// The files of the days before today that nothing wrote to for a day are compressed, once
// the one program there holds the folder's lock; today's, one written within the day, and
// anything that is not a regular file stay as they are.
// What a compressed file reads back is what it held.
TEST(DayFiles, CompressesTheDaysBeforeOnlyWhenAlone) {
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another program runs" : "alone");
        QTemporaryDir dir;
        const QDate today(2024, 5, 2);
        const QByteArray old = "{\"event\":\"run\",\"n\":1}\n{\"event\":\"end\"}\n";
        ASSERT_TRUE(WriteFile(dir.filePath("2024-05-01.jsonl"), old));
        ASSERT_TRUE(WriteFile(dir.filePath("2024-05-01.1.jsonl"), old + old));
        ASSERT_TRUE(WriteFile(dir.filePath("2024-05-02.jsonl"), old));
        ASSERT_TRUE(WriteFile(dir.filePath("notes.txt"), old));
        // Of a day before, but written an hour ago: a run that began then may go on.
        ASSERT_TRUE(WriteFile(dir.filePath("2024-04-28.jsonl"), old, 1));
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("2024-04-30.jsonl")), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir.filePath("2024-04-29.jsonl"))), 0);
        ASSERT_TRUE(Age(dir.filePath("2024-04-30.jsonl"), 48));
        ASSERT_TRUE(Age(dir.filePath("2024-04-29.jsonl"), 48));
        CDayFiles other(dir.path());
        if (another) {
            EXPECT_EQ(other.CompressOldDays(QDate(2024, 5, 3)).size(), 3);
        }
        QStringList notes;
        CDayFiles files(dir.path());
        const QStringList done = files.CompressOldDays(today, &notes);
        if (another) {
            EXPECT_TRUE(done.isEmpty());
            continue;
        }
        EXPECT_EQ(done, (QStringList{"2024-05-01.jsonl", "2024-05-01.1.jsonl"}));
        EXPECT_EQ(notes.size(), 2) << qPrintable(notes.join('\n'));
        const QStringList left =
            QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, (QStringList{"2024-04-28.jsonl", "2024-04-29.jsonl", "2024-04-30.jsonl",
                                     "2024-05-01.1.jsonl.gz", "2024-05-01.jsonl.gz",
                                     "2024-05-02.jsonl", "notes.txt"}));
        EXPECT_EQ(CDayFiles::Read(dir.filePath("2024-05-01.jsonl.gz")), old);
        EXPECT_EQ(CDayFiles::Read(dir.filePath("2024-05-01.1.jsonl.gz")), old + old);
        EXPECT_EQ(CDayFiles::Read(dir.filePath("2024-05-02.jsonl")), old);
        EXPECT_FALSE(CDayFiles::Read(dir.filePath("2024-04-30.jsonl")));
        // By day, then by number.
        QStringList order;
        for (const QString& path : files.Files()) {
            order << QFileInfo(path).fileName();
        }
        EXPECT_EQ(order, (QStringList{"2024-04-28.jsonl", "2024-04-29.jsonl", "2024-04-30.jsonl",
                                      "2024-05-01.jsonl.gz", "2024-05-01.1.jsonl.gz",
                                      "2024-05-02.jsonl"}));

        // A compressed day cut short, as a copy that did not finish cuts it, is damaged:
        // never taken for a shorter day.
        QFile compressed(dir.filePath("2024-05-01.1.jsonl.gz"));
        ASSERT_TRUE(compressed.open(QIODevice::ReadOnly));
        const QByteArray gz = compressed.readAll();
        for (const qsizetype lost : {qsizetype(4), qsizetype(8), gz.size() / 2}) {
            SCOPED_TRACE(lost);
            const QString cut = dir.filePath("cut.jsonl.gz");
            ASSERT_TRUE(WriteFile(cut, gz.first(gz.size() - lost)));
            QString error;
            EXPECT_FALSE(CDayFiles::Read(cut, &error));
            EXPECT_EQ(error, cut + QStringLiteral(": damaged"));
        }
    }
}

// At the day's size limit a new numbered file starts: every line is whole, in one file,
// in order, and none is lost; no file passes the limit, and none is cut short of it, so
// the lengths the record counts for its compact row lines are the lengths written. The
// rows of a run whose header is in a file before are still its own by their key.
TEST(DayFiles, ALimitedDayGoesOnInNumberedFilesAndLosesNoLine) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    constexpr int kLimit = 4096;
    const ScopedEnv limit("ZELK_RECORD_DAY_LIMIT", QByteArray::number(kLimit));
    const QString folder = state.filePath("zelk-lite/runs");
    constexpr int kRows = 200;
    const CTimerService::TimePoint origin{std::chrono::seconds(1000)};
    for (int run = 0; run < 2; ++run) {
        CRunRecord record;
        record.Begin(1, false, {}, origin);
        for (int i = 0; i < kRows; ++i) {
            // Times of every length, moved schedules among them; VALVE rows of their image's
            // own text and of others, some with a refused write; rows of other kinds.
            const auto at = origin + std::chrono::milliseconds(i * 37) +
                            std::chrono::nanoseconds(i % 3 == 0 ? 0 : i * 1001);
            if (i % 4 == 3) {
                record.Row(i, i / 50, QStringLiteral("MASK"),
                           QStringLiteral("/m/ring %1 \"ö\".bmp").arg(i), at);
            } else {
                const auto bits = static_cast<std::uint8_t>(i * 7);
                const std::array<std::uint8_t, 4> image = {bits, 0, 0xFF,
                                                           static_cast<std::uint8_t>(i)};
                record.Row(i, i / 50, QStringLiteral("VALVE"),
                           i % 4 == 0 ? QStringLiteral("row %1").arg(i) : ValveText::Format(image),
                           at);
                for (int p = 0; p < 4; ++p) {
                    record.ValveWrite(p, image[p], image, i % 7 == 0 && p == 2 ? -5 : 0);
                }
            }
            record.RowDone();
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QByteArray> lines = AllLines(folder);
    QHash<QString, QString> runOfKey;
    QHash<QString, QList<int>> rowsOf;
    int refused = 0;
    for (const QByteArray& line : lines) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        if (o["event"] == "run") {
            runOfKey[o["key"].toString()] = o["run"].toString();
        } else if (o["event"] == "row") {
            ASSERT_TRUE(runOfKey.contains(o["key"].toString())) << line.constData();
            rowsOf[runOfKey[o["key"].toString()]] << o["row"].toInt();
        } else if (o["event"] == "valves") {
            EXPECT_EQ(o["code"].toInt(), -5);
            ++refused;
        }
    }
    ASSERT_EQ(rowsOf.size(), 2);
    for (const QList<int>& rows : rowsOf) {
        ASSERT_EQ(rows.size(), kRows);
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i], i + 1);
        }
    }
    EXPECT_EQ(refused, 2 * 22);
    const QStringList files = CDayFiles(folder).Files(QDate::currentDate());
    EXPECT_GT(files.size(), 5);
    for (qsizetype f = 0; f < files.size(); ++f) {
        const qint64 size = QFileInfo(files[f]).size();
        EXPECT_LE(size, kLimit) << qPrintable(files[f]);
        if (f + 1 < files.size()) {
            const QByteArray next = *CDayFiles::Read(files[f + 1]);
            EXPECT_GT(size + next.indexOf('\n') + 1, kLimit) << qPrintable(files[f]);
        }
    }
}

constexpr int kRows = 2000;

// One writer's run: a header with who as its sample, kRows rows of value who, its end.
void WriteRun(const QString& who) {
    CRunRecord record;
    record.SetSample(who, {});
    record.Begin(1, false);
    for (int i = 0; i < kRows; ++i) {
        record.Row(i, 1, QStringLiteral("VALVE"), who, CTimerService::Clock::now());
        record.RowDone();
    }
    record.End(CRunRecord::RunEnd::Completed);
    CLogWriter::FlushAll();
}

// Every line of the folder's day files whole, carrying the id of the run that wrote it,
// and each of the writers' runs with all its rows, in order.
void ExpectWholeAndAttributed(const QString& folder, int writers) {
    QHash<QString, QString> writerOf;  // run id -> sample
    QHash<QString, QString> runOfKey;
    QHash<QString, int> rowsOf;
    for (const QByteArray& line : AllLines(folder)) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        // A row line names its run by the key of the latest header with that key.
        const bool row = o["event"] == "row";
        EXPECT_EQ(o.contains("run"), !row) << line.constData();
        const QString id = row ? runOfKey.value(o["key"].toString()) : o["run"].toString();
        if (o["event"] == "run") {
            writerOf[id] = o["sample"].toString();
            runOfKey[o["key"].toString()] = id;
        }
        ASSERT_TRUE(writerOf.contains(id));
        if (o["event"] == "row") {
            EXPECT_EQ(o["value"].toString(), writerOf[id]);
            EXPECT_EQ(o["row"].toInt(), ++rowsOf[id]);
        }
    }
    EXPECT_EQ(writerOf.size(), writers);
    for (const QString& id : writerOf.keys()) {
        EXPECT_EQ(rowsOf[id], kRows);
    }
}

// Two records write one day file at once, as two programs of one bench do: every line is
// whole and carries the id of the run that wrote it, and each run's rows are all there,
// in order.
TEST(DayFiles, TwoRecordsWritingOneDayKeepEveryLineWholeAndAttributed) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    std::thread a(WriteRun, QStringLiteral("A"));
    std::thread b(WriteRun, QStringLiteral("B"));
    a.join();
    b.join();
    ExpectWholeAndAttributed(state.filePath("zelk-lite/runs"), 2);
}

// One writer of the test below, in a process of its own: does nothing unless started so.
TEST(DayFiles, WriterProcess) {
    const QByteArray who = qgetenv("ZELK_TEST_RECORD_WRITER");
    if (who.isEmpty()) {
        GTEST_SKIP() << "a writer for TwoProgramsWritingOneDayKeepEveryLineWhole";
    }
    const ScopedEnv stateHome("XDG_STATE_HOME", qgetenv("ZELK_TEST_RECORD_STATE"));
    WriteRun(QString::fromLatin1(who));
}

// The same with two programs, each with its own writer thread and descriptor of the file.
TEST(DayFiles, TwoProgramsWritingOneDayKeepEveryLineWhole) {
    QTemporaryDir state;
    QList<QProcess*> writers;
    for (const char* who : {"A", "B"}) {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELK_TEST_RECORD_WRITER", who);
        env.insert("ZELK_TEST_RECORD_STATE", state.path());
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=DayFiles.WriterProcess"});
        writers << process;
    }
    for (QProcess* process : writers) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardOutput().constData();
        delete process;
    }
    ExpectWholeAndAttributed(state.filePath("zelk-lite/runs"), 2);
}

}  // namespace
