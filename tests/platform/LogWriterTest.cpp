#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/CLogQueue.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"
#include "tests/Heard.h"
#include "tests/OwnMounts.h"
#include "tests/Said.h"
#include "tests/ScopedEnv.h"

namespace {

QByteArray Record(std::uint32_t n) {
    // Sizes from 0 to 300 bytes, so that records of every length meet the end of the ring.
    QByteArray bytes(static_cast<qsizetype>((n * 37) % 301), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + (n + i) % 26);
    }
    return bytes;
}

// One producer and one consumer on threads of their own, as the bench thread and the
// writer: every record that was taken comes out once, whole, in order, across many turns
// of a small ring, and every refused one is known to the producer. Half the records go in
// in three parts, as a row's values and its texts do.
TEST(LogQueue, RecordsComeOutWholeAndInOrderAcrossTheRing) {
    constexpr std::uint32_t kRecords = 200000;
    CLogQueue queue(4096);
    std::vector<std::uint32_t> taken;
    taken.reserve(kRecords);
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < kRecords; ++n) {
            const QByteArray r = Record(n);
            const qsizetype a = r.size() / 3;
            const qsizetype b = r.size() / 2;
            if (n % 2 == 0 ? queue.Push(n, r)
                           : queue.PushParts(n, {r.first(a), r.sliced(a, b - a), r.sliced(b)})) {
                taken.push_back(n);
            }
            queue.Wake();
        }
        while (!queue.Push(kRecords, {})) {
            queue.Wake();
        }
        queue.Wake();
    });
    std::vector<std::uint32_t> seen;
    bool whole = true;
    for (bool done = false; !done;) {
        const std::uint32_t wake = queue.WakeCount();
        bool any = false;
        while (queue.Pop([&](std::uint32_t kind, QByteArrayView bytes) {
            any = true;
            if (kind == kRecords) {
                done = true;
                return;
            }
            whole = whole && bytes == Record(kind);
            seen.push_back(kind);
        })) {
        }
        if (!any && !done) {
            queue.Sleep(wake);
        }
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(seen, taken);
    EXPECT_GT(seen.size(), 0u);
    EXPECT_EQ(queue.Pushed(), queue.Popped());
}

TEST(LogQueue, ARecordThatCannotFitIsRefusedAndTheQueueGoesOn) {
    CLogQueue queue(4096);
    EXPECT_FALSE(queue.Push(1, QByteArray(5000, 'x')));
    // Room kept free for what must get through: a line may not take it, a close may.
    const QByteArray line(1000, 'l');
    int lines = 0;
    while (queue.Push(2, line, 1024)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_TRUE(queue.Push(3, {}));
    std::vector<std::uint32_t> kinds;
    while (queue.Pop([&](std::uint32_t kind, QByteArrayView) { kinds.push_back(kind); })) {
    }
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{2, 2, 2, 3}));
    // Past the end of the ring: it starts again at the beginning.
    EXPECT_TRUE(queue.Push(4, QByteArray(2000, 'y')));
    EXPECT_TRUE(queue.Pop([](std::uint32_t kind, QByteArrayView bytes) {
        EXPECT_EQ(kind, 4u);
        EXPECT_EQ(bytes, QByteArray(2000, 'y'));
    }));
}

class LogWriterTest : public ::testing::Test {
protected:
    QString Fifo() {
        const QString path = dir.filePath("daq.fifo");
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QTemporaryDir dir;
    Said said;
};

// The simulated card's log named as a FIFO that nobody reads: the card opens at once,
// every port write switches its lines, and the card closes without waiting. Before, the
// open held the bench thread until a reader came: no start-up, no run, and no closing.
TEST_F(LogWriterTest, AFifoWithNoReaderHoldsUpNoValveWrite) {
    const ScopedEnv log(CSimulatedDevice::kLogVariable, QFile::encodeName(Fifo()));
    {
        CSimulatedDevice sim("Sim1");
        for (int i = 0; i < 1000; ++i) {
            EXPECT_TRUE(sim.WritePort(i % 4, static_cast<std::uint8_t>(i)));
        }
        EXPECT_EQ(sim.Port(3), static_cast<std::uint8_t>(999));
        CLogWriter::FlushAll();
    }
    EXPECT_EQ(Said::Count("a FIFO that nobody reads"), 1) << qPrintable(Said::Lines().join('\n'));
}

// The record's writer is made from the real-time bench thread at its first line: it must
// not keep that priority, or a batch of lines it formats holds up the next step.
TEST_F(LogWriterTest, AWriterMadeFromARealTimeThreadWritesAtTheOrdinaryPriority) {
    bool realTime = false;
    int policy = -1;
    std::thread bench([&] {
        sched_param priority{};
        priority.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
            return;
        }
        realTime = true;
        CLogWriter writer("test log", 4096);
        writer.Open(QFile::encodeName(dir.filePath("a.jsonl")));
        writer.Write("{}\n");
        writer.Flush();
        for (const QString& task :
             QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm("/proc/self/task/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "zelk-log") {
                policy = sched_getscheduler(task.toInt());
            }
        }
    });
    bench.join();
    if (!realTime) {
        GTEST_SKIP() << "this machine gives no real-time priority";
    }
    EXPECT_EQ(policy, SCHED_OTHER);
}

// A reader that holds the FIFO open and never reads: the pipe fills, the writer waits on
// it, the queue fills behind it and lines are dropped, said once; closing still returns.
TEST_F(LogWriterTest, AFullQueueDropsLinesAndSaysSoOnce) {
    const QString fifo = Fifo();
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const QByteArray line = QByteArray(99, 'v') + '\n';
    std::uint64_t refused = 0;
    {
        CLogWriter writer("test log", 4096);
        writer.Open(QFile::encodeName(fifo));
        // Ten times what the pipe and the queue hold together, whatever the writer does
        // meanwhile.
        for (int i = 0; i < 10000; ++i) {
            refused += writer.Write(line) ? 0 : 1;
        }
        EXPECT_TRUE(writer.Close());
        EXPECT_EQ(writer.Dropped(), refused);
    }
    ::close(reader);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(Said::Count("lines are dropped"), 1) << qPrintable(Said::Lines().join('\n'));
}

TEST_F(LogWriterTest, MakesTheFoldersOfARecordAndAppends) {
    const QString path = dir.filePath("state/zelk-lite/runs/day.jsonl");
    for (const char* text : {"one\n", "two\n"}) {
        CLogWriter writer("test log", 4096);
        writer.Open(QFile::encodeName(path), CLogWriter::Folders::Make);
        writer.Write(QByteArray(text));
        writer.Sync();
        writer.Close();
        writer.Flush();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("one\ntwo\n"));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("state/zelk-lite")).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(Said::Lines().isEmpty()) << qPrintable(Said::Lines().join('\n'));
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Raw values are made into their line by the formatter, on the writer's thread, in their
// place among the whole lines; a listener hears every line there, in the file's order and
// without its newline, and no more once it is taken away.
TEST_F(LogWriterTest, RawValuesBecomeLinesInTheirPlaceAndAreHeardInOrder) {
    const QString path = dir.filePath("day.jsonl");
    std::mutex mutex;
    QList<QByteArray> heard;
    bool onThisThread = false;
    const std::thread::id producer = std::this_thread::get_id();
    {
        CLogWriter writer("run record", 4096, {}, {}, [](QByteArrayView raw, std::string& line) {
            line += "{\"n\":";
            line.append(raw.data(), std::size_t(raw.size()));
            line += "}\n";
        });
        writer.OnLine([&](const std::string& line) {
            const std::lock_guard lock(mutex);
            heard << QByteArray::fromStdString(line);
            onThisThread = onThisThread || std::this_thread::get_id() == producer;
        });
        writer.Open(QFile::encodeName(path));
        for (int n = 0; n < 300; ++n) {
            const QByteArray digits = QByteArray::number(n);
            if (n % 3 == 0) {
                writer.Write("{\"whole\":" + digits + "}\n");
            } else {
                writer.WriteRaw({digits.first(1), digits.sliced(1)});
            }
            if (n % 50 == 0) {
                writer.Flush();
            }
        }
        writer.Flush();
        writer.OnLine({});
        writer.Write("{\"unheard\":1}\n");
        writer.Close();
    }
    QByteArray want;
    for (int n = 0; n < 300; ++n) {
        want += (n % 3 == 0 ? "{\"whole\":" : "{\"n\":") + QByteArray::number(n) + "}\n";
    }
    EXPECT_EQ(Contents(path), want + "{\"unheard\":1}\n");
    const std::lock_guard lock(mutex);
    EXPECT_EQ(heard.join('\n') + '\n', want);
    EXPECT_FALSE(onThisThread);
}

// A log path one slip away from a device, a link or a kernel control: refused before a
// byte goes to it, said once (for two opens, as the run record opens its day file at each
// run), and what it named is left as it was.
TEST_F(LogWriterTest, APathThatIsNoFileIsRefusedWithOneLineAndNothingWritten) {
    // A terminal of the test's own stands for a device whose bytes can be watched.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    // Keeps the terminal's far side open, so that nothing the writer did is lost to a hang-up.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const QString target = dir.filePath("target.log");
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    const QString disk = dir.filePath("disk");
    // A block device number with no driver behind it (the range kept for local use): even
    // a writer that opened it could reach no disk.
    const bool haveDisk =
        ::mknod(QFile::encodeName(disk).constData(), S_IFBLK | 0600, makedev(240, 0)) == 0;
    ASSERT_TRUE(QFile::link(terminal, dir.filePath("to-terminal")));
    ASSERT_TRUE(QFile::link(target, dir.filePath("to-file")));
    ASSERT_TRUE(QFile::link("/dev/null", dir.filePath("to-null")));

    const struct {
        const char* name;
        QString path;
        const char* said;
    } cases[] = {
        {"a block device", disk, "is a block device (a disk)"},
        {"a terminal", terminal, "is a character device"},
        {"/dev/null", "/dev/null", "is a character device"},
        {"a symlink to a terminal", dir.filePath("to-terminal"), "is a symbolic link"},
        {"a symlink to /dev/null", dir.filePath("to-null"), "is a symbolic link"},
        {"a symlink to a file", dir.filePath("to-file"), "is a symbolic link"},
        {"a folder", dir.path(), "is a folder"},
        {"a FIFO with no reader", Fifo(), "a FIFO that nobody reads"},
        {"a file of /proc", "/proc/self/comm", "is a control of the kernel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path == disk && !haveDisk) {
            std::printf("no block device node can be made here (mknod: %s); that row is left out\n",
                        std::strerror(errno));
            continue;
        }
        const Said said;
        Heard reports;
        {
            CLogWriter writer("test log", 4096, reports.Sink());
            for (int open = 0; open < 2; ++open) {
                writer.Open(QFile::encodeName(c.path));
                writer.Write("t_ns=1 port=0 lines=11111111\n");
                writer.Close();
            }
            writer.Flush();
        }
        EXPECT_EQ(Said::Lines().size(), 1) << qPrintable(Said::Lines().join('\n'));
        EXPECT_EQ(Said::Count(c.said), 1) << qPrintable(Said::Lines().join('\n'));
        EXPECT_EQ(reports.Texts().size(), 1) << qPrintable(reports.Texts().join('\n'));
        char byte = 0;
        EXPECT_EQ(::read(master, &byte, 1), -1);
        EXPECT_EQ(Contents(target), QByteArray());
    }
    ::close(slave);
    ::close(master);
}

// A disk that fills in the middle of a line: the part is cut back off and said once, the
// lines while it is full are lost, and once there is room the file goes on with whole
// lines, so that a JSON Lines reader takes it whole. The disk is a write(2) that takes as
// many bytes as room is left.
TEST_F(LogWriterTest, AFullDiskKeepsWholeLinesAndGoesOnWhenThereIsRoom) {
    const auto numbered = [](int n) {
        return QStringLiteral("{\"event\":\"row\",\"row\":%1,\"pad\":\"abcdefgh\"}\n")
            .arg(n, 3, 10, QLatin1Char('0'))
            .toUtf8();
    };
    const qsizetype size = numbered(0).size();
    const struct {
        const char* name;
        QByteArray before;  // what the file held when it was opened
        qsizetype room;     // bytes the disk takes before it is full
        int kept;           // of the five lines written meanwhile
    } cases[] = {
        {"full inside a line", {}, 2 * size + size / 2, 2},
        {"full at a line's end", {}, 2 * size, 2},
        {"full inside the first byte", {}, 1, 0},
        {"no room at all", {}, 0, 0},
        {"a file another program left torn", "{\"event\":\"ro", 10 * size, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.jsonl").arg(c.name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before);
        }
        std::atomic<qsizetype> room = c.room;
        const auto disk = [&room](int fd, const void* bytes, std::size_t count) -> ssize_t {
            const qsizetype left = room.load();
            if (left == 0) {
                errno = ENOSPC;
                return -1;
            }
            const qsizetype taken = std::min<qsizetype>(left, static_cast<qsizetype>(count));
            room -= taken;
            return ::write(fd, bytes, static_cast<std::size_t>(taken));
        };
        const Said said;
        Heard reports;
        QByteArray expected = c.before + (c.before.isEmpty() ? "" : "\n");
        {
            CLogWriter writer("test log", 1 << 16, reports.Sink(), disk);
            writer.Open(QFile::encodeName(path));
            for (int n = 0; n < 5; ++n) {
                writer.Write(numbered(n));
                if (n < c.kept) {
                    expected += numbered(n);
                }
            }
            writer.Flush();
            room = 1 << 20;
            for (int n = 5; n < 8; ++n) {
                writer.Write(numbered(n));
                expected += numbered(n);
            }
            writer.Close();
            writer.Flush();
        }
        EXPECT_EQ(Contents(path), expected);
        const bool filled = c.kept < 5;
        EXPECT_EQ(reports.Texts().size(), filled ? 1 : 0) << qPrintable(reports.Texts().join('\n'));
        EXPECT_EQ(Said::Count("No space left on device"), filled ? 1 : 0);
    }
}

// The same on a real tmpfs of 32 KiB, which stops a write at a page's end: the day's
// record fills it, then a file beside it goes and there is room again.
TEST(LogWriterOnATmpfs, AFullTmpfsThenRoomAgainReadsAsWholeLines) {
    if (!OwnMounts::InChild()) {
        OwnMounts::RunInChild();
        return;
    }
    const OwnMounts::Tmpfs disk("size=32k");
    ASSERT_TRUE(disk.Mounted());
    const QString filler = disk.FilePath("filler");
    {
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(12 * 1024, 'f'));
    }
    const QString path = disk.FilePath("day.jsonl");
    const Said said;
    Heard reports;
    {
        CLogWriter writer("run record", 1 << 20, reports.Sink());
        writer.Open(QFile::encodeName(path));
        for (int n = 0; n < 400; ++n) {
            writer.Write(QStringLiteral("{\"event\":\"row\",\"row\":%1,\"value\":\"%2\"}\n")
                             .arg(n)
                             .arg(QString(n % 97, u'v'))
                             .toUtf8());
        }
        writer.Flush();
        ASSERT_EQ(reports.Texts().size(), 1);
        EXPECT_TRUE(reports.Texts()[0].contains("No space left on device"));
        ASSERT_TRUE(QFile::remove(filler));
        writer.Write("{\"event\":\"end\",\"cause\":\"completed\"}\n");
        writer.Close();
        writer.Flush();
    }
    const QByteArray contents = Contents(path);
    ASSERT_TRUE(contents.endsWith("{\"event\":\"end\",\"cause\":\"completed\"}\n"));
    int rows = 0;
    for (const QByteArray& line : contents.chopped(1).split('\n')) {
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        rows += json["event"] == "row" ? 1 : 0;
    }
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 400);
    EXPECT_EQ(reports.Texts().size(), 1);
}

}  // namespace
