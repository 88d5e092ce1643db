#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <thread>

#include "platform/CLogQueue.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"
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
// of a small ring, and every refused one is known to the producer.
TEST(LogQueue, RecordsComeOutWholeAndInOrderAcrossTheRing) {
    constexpr std::uint32_t kRecords = 200000;
    CLogQueue queue(4096);
    std::vector<std::uint32_t> taken;
    taken.reserve(kRecords);
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < kRecords; ++n) {
            if (queue.Push(n, Record(n))) {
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

}  // namespace
