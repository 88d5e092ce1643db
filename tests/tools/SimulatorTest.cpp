/*
 * Tests the simulated instruments at two levels. The first tests hand commands straight to
 * instrument objects together with the time at which each arrives, so warm-up, ramps and settling
 * are checked without waiting. The log test pins down the line format that the port test later
 * takes apart. The port test then connects the program's own ports to a running simulator and
 * compares the replies received with the simulator's log, before unplugging and replugging the
 * instruments. The last test starts a simulator process of its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"
#include "tests/serial/PtyPeer.h"
#include "tests/tools/SimFolder.h"
#include "tools/sim/CSimLc8.h"
#include "tools/sim/CSimLog.h"
#include "tools/sim/CSimPressure.h"
#include "tools/sim/CSimXcite.h"

namespace {

// Instrument times are in nanoseconds, while the sessions below are written in milliseconds.
constexpr qint64 kMs = 1'000'000;

// An empty reply list is a check too: the instrument must stay silent.
struct Exchange {
    qint64 atMs;
    QByteArray command;
    QList<QByteArray> replies;
};

// The instrument keeps its state from one exchange to the next and from one call to the next, so
// order matters. A mismatch is reported and the session goes on, so one wrong step can bring later
// failures with it.
void Play(CSimInstrument& instrument, const QList<Exchange>& session) {
    for (const Exchange& e : session) {
        EXPECT_EQ(instrument.OnCommand(e.command, e.atMs * kMs), e.replies)
            << instrument.Name().constData() << " at " << e.atMs
            << " ms: " << e.command.constData();
    }
}

TEST(Simulator, Lc8AnswersWhatTheDriverAsks) {
    // The warm-up lasts 2000 ms: with L1 at 40, INP turns from 01 to 03 at exactly 2040. An
    // intensity step takes 35 ms: INT1 from 2150 to 2185 is one step, 50 to 51, and INT2 from 2200
    // to 2305 is three, 51 down to 48.
    CSimLc8 lamp(2000 * kMs, 35 * kMs);
    Play(lamp, {
                   {0, "INP", {"INP00"}},
                   {10, "CNTQ", {"CNT0"}},
                   {20, "CNT1", {"CNT1OK"}},
                   {30, "CNTQ", {"CNT1"}},
                   {40, "L1", {}},
                   {50, "INP", {"INP01"}},    // warming up
                   {2040, "INP", {"INP03"}},  // stable
                   {2050, "S1", {}},
                   {2060, "INP", {"INP07"}},
                   {2070, "S0", {}},
                   {2080, "INP", {"INP03"}},
                   {2090, "ATQ", {"AT001.0"}},
                   {2100, "AT012.0", {}},
                   {2110, "ATQ", {"AT012.0"}},
                   {2120, "AT000.5", {}},
                   {2130, "ATQ", {"AT000.5"}},
                   {2140, "INTQ", {"INT050"}},
                   {2150, "INT1", {}},
                   {2185, "INT0", {"INT0OK"}},
                   {2190, "INTQ", {"INT051"}},
                   {2200, "INT2", {}},
                   {2305, "INT0", {"INT0OK"}},  // held three steps
                   {2310, "INTQ", {"INT048"}},
                   {2320, "CNT0", {"CNT0OK"}},
                   {2330, "L0", {}},
                   {2340, "INP", {"INP00"}},
               });
    // One full step upwards from 100 must leave 100, the top of the range.
    lamp.intensity = 100;
    Play(lamp, {{0, "INT1", {}}, {35, "INT0", {"INT0OK"}}, {40, "INTQ", {"INT100"}}});
}

TEST(Simulator, XciteGivesBareNumbersAndSometimesAnError) {
    // With 0 no extra errors are mixed in, so each "e" here answers a refused command. Settings
    // that are accepted get no reply, and leading zeros do not count: c0005 reads back as 5.
    CSimXcite lamp(0);
    Play(lamp, {
                   {0, "ii", {"0"}},
                   {1, "i3", {}},
                   {2, "ii", {"3"}},
                   {3, "cc", {"10"}},
                   {4, "c015", {}},
                   {5, "cc", {"15"}},
                   {6, "c0005", {}},
                   {7, "cc", {"5"}},
                   {8, "tt", {"1234"}},
                   {9, "i7", {"e"}},
                   {10, "bogus", {"e"}},
               });
    // None of these is answered, not even the empty command, so the state is read from the fields
    // instead.
    Play(lamp, {{0, "ss", {}}, {1, "mm", {}}, {2, "", {}}});
    EXPECT_TRUE(lamp.lampOn);
    EXPECT_TRUE(lamp.shutterOpen);
    EXPECT_EQ(lamp.control, 1);

    // With 3, the third command gets an "e" ahead of its proper reply, which still follows.
    CSimXcite noisy(3);
    Play(noisy, {{0, "ii", {"0"}}, {1, "cc", {"10"}}, {2, "ii", {"e", "0"}}});
}

TEST(Simulator, PressureSettlesTowardsTheSetpoint) {
    // Setpoints arrive as counts, 64000 for 30.00, so 4266 gives 4266 * 30 / 64000, shown as 2.00.
    // The reply carries the new setpoint at once, while the reading before it has yet to move.
    CSimPressure controller(800 * kMs);
    Play(controller, {{0, "a", {"A +014.70 +000.00 +000.00 +025.00"}},
                      {0, "A4266", {"A +014.70 +000.00 +002.00 +025.00"}},
                      {10000, "a", {"A +014.70 +002.00 +002.00 +025.00"}},
                      {10000, "A64000", {"A +014.70 +002.00 +030.00 +025.00"}},
                      {10000, "Ax", {"?"}},
                      {10000, "q", {"?"}}});
    // On its way: always between where it was and where it goes, and closer with time.
    const double early = controller.ReadingAt(10200 * kMs);
    // The setpoint changed at 10000 ms, so these readings are 200 ms and 1 s into the move from 2
    // to 30.
    const double later = controller.ReadingAt(11000 * kMs);
    EXPECT_GT(early, 2.0);
    EXPECT_LT(early, later);
    EXPECT_LT(later, 30.0);
    EXPECT_NEAR(controller.ReadingAt(20000 * kMs), 30.0, 0.01);
    // A negative setpoint is taken as zero.
    Play(controller, {{20000, "A-5", {"A +014.70 +030.00 +000.00 +025.00"}}});
}

TEST(Simulator, LogLinesAreOneEventEachAndEscaped) {
    EXPECT_EQ(CSimLog::Format(12'000'000'345, "lc8", "tx", "INP03\r"),
              QByteArray("12.000000345\tlc8\ttx\tINP03\\r"));
    // Tab and newline separate the log's fields and lines, so they must not appear raw in the
    // data; the backslash is doubled to keep the escapes unambiguous.
    EXPECT_EQ(CSimLog::Escape(QByteArray("a\tb\\c\n\x01\xff", 8)),
              QByteArray("a\\tb\\\\c\\n\\x01\\xff"));
}

// What a driver hears of its link.
struct Owner {
    // The handlers capture this object's address, so it must not be copied or moved while the link
    // can still call them.
    explicit Owner(CLineLink& link) {
        link.setLineHandler([this](const QByteArray& l) { lines << l; });
        link.setLostHandler([this](const QString&) { lost = true; });
    }
    QList<QByteArray> lines;
    bool lost = false;
};

// The program's own port against the real simulator: what the window would see, and
// what the log says of it. Replies come after 1 ms and end in CR LF. That the simulator
// ends cleanly on SIGTERM, its links gone, the fixture's cleanup checks.
TEST(Simulator, ServesTheProgramsPortsAndLogsBothSides) {
    ASSERT_TRUE(SimFolder::FixtureGiven()) << SimFolder::kNoFixture;
    // Made before anything is sent, because NewLog() begins at the log's length at this moment.
    const SimFolder sim = SimFolder::Fixture("both-ports");
    ASSERT_TRUE(sim.Serves({"lamp", "pressure"}));
    const QString lampPath = sim.Path("lamp");
    const QString pressurePath = sim.Path("pressure");

    const HiddenPorts hidden;
    ShowPort(4, lampPath);
    ShowPort(3, pressurePath);
    CgtComPort lamp, pressure;
    Owner lampOwner(lamp), pressureOwner(pressure);
    CComPortUI lampLine, pressureLine;
    lampLine.portNumber = 4;
    pressureLine.portNumber = 3;
    pressureLine.baudRate = 19200;
    ASSERT_TRUE(lamp.openPort(lampLine));
    ASSERT_TRUE(pressure.openPort(pressureLine));

    lamp.sendLine("CNTQ");
    pressure.sendLine("A4266");
    // One reply makes two lines: CR ends "CNT0", and the LF after it ends an empty one.
    ASSERT_TRUE(ProcessUntil([&] { return lampOwner.lines.size() >= 2; }));
    ASSERT_TRUE(ProcessUntil([&] { return pressureOwner.lines.size() >= 2; }));
    EXPECT_EQ(lampOwner.lines.mid(0, 2), (QList<QByteArray>{"CNT0", ""}));
    EXPECT_TRUE(pressureOwner.lines[0].startsWith("A +014.70 "));

    QList<QList<QByteArray>> events;
    for (const QByteArray& line : sim.NewLog().split('\n')) {
        if (!line.isEmpty()) {
            events << line.split('\t');
        }
    }
    // Fields are time, device, event and data. The first match is returned, or an empty list,
    // which the size checks below catch before any indexing.
    const auto find = [&](const QByteArray& device, const QByteArray& event) {
        for (const auto& e : events) {
            if (e.size() == 4 && e[1] == device && e[2] == event) {
                return e;
            }
        }
        return QList<QByteArray>{};
    };
    const QList<QByteArray> rx = find("lc8", "rx");
    const QList<QByteArray> tx = find("lc8", "tx");
    ASSERT_EQ(rx.size(), 4);
    ASSERT_EQ(tx.size(), 4);
    EXPECT_EQ(rx[3], "CNTQ");
    // The log holds the escaped form, so these are literal backslashes.
    EXPECT_EQ(tx[3], "CNT0\\r\\n");
    EXPECT_LE(rx[0].toDouble(), tx[0].toDouble());
    // value(3) yields an empty array if no such event was logged, so the comparison fails without
    // an index out of range.
    EXPECT_EQ(find("pressure", "rx").value(3), "A4266");

    // Pulled out: the program's port hears of it and closes.
    ASSERT_TRUE(sim.Signal(SIGUSR1));
    ASSERT_TRUE(ProcessUntil([&] { return lampOwner.lost && pressureOwner.lost; }));
    EXPECT_FALSE(QFile::exists(lampPath));
    // Plugged back: both paths are there again, on new terminals.
    ASSERT_TRUE(sim.Signal(SIGUSR2));
    // The signal only asks for the replugging, so the links are polled until both are back.
    EXPECT_TRUE(ProcessUntil([&] { return sim.Serves({"lamp", "pressure"}); }));
}

// The one test that starts zelk-sim itself: what it checks is a start-up, which the
// fixture's simulators are past, and the simulator ends at once.
TEST(Simulator, RefusesToReplaceAFileThatIsNoSymlink) {
    QTemporaryDir run;
    QFile keep(run.filePath("keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("operator's notes");
    keep.close();
    QProcess sim;
    sim.start(QStringLiteral(ZELK_SIM), {"--lc8", keep.fileName()});
    ASSERT_TRUE(sim.waitForFinished());
    EXPECT_NE(sim.exitCode(), 0);
    // A failing exit code alone is not enough: the file must also still hold what was written.
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), "operator's notes");
}

}  // namespace
