#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/uv/CUVControl.h"
#include "platform/CManualTimerService.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"
#include "serial/CgtComPort.h"
#include "tests/serial/PtyPeer.h"

using namespace std::chrono_literals;

namespace {

// The real port, noting every command the lamp driver asked it to send, as it would go on
// the line: what the lamp must receive, in this order.
class NotingPort : public CgtComPort {
public:
    void sendLine(const QByteArray& text) override {
        sent += CLineFramer::CommandOf(text);
        CgtComPort::sendLine(text);
    }
    QByteArray sent;
};

class Bench : public CDriverOwner, public CRunnerDevices {
public:
    Bench() {
        // The lamp's terminal under a name of this test's own. QSerialPort takes a lock file
        // named after the path it opens, and /dev/pts/N's (LCK..pts_N under /run/lock) is one
        // name for every program on the machine: a lock under it that names a live program
        // of this test's name, a test run beside this one, refuses the open.
        opened = QFile::link(lamp.SlavePath(), LampPath());
        ShowPort(4, LampPath());
        port.SetTimers(&timers);
        port.setLostHandler([this](const QString& why) { lost << why; });
        CComPortUI settings;
        settings.portNumber = 4;
        opened = opened && port.openPort(settings);
        uv.Init();
        runner.Attach(&timers);
    }
    ~Bench() override {
        runner.Shutdown();
        uv.CancelTimers();
        port.Release();
    }

    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    int ShowMask(const QString&) override { return 1; }
    void ApplyUVText(const QString& text) override { uv.ApplyUVText(text); }
    void ApplyValveText(const QString&) override {}
    void ApplyPress(const QString&) override {}

    void AddRow(const QString& name, const QString& time) {
        CActionList::Row row;
        row.cells = {QString::number(rows.RowCount() + 1), "UV", name, time, {}};
        row.checked = true;
        rows.InsertRows(rows.RowCount(), {row});
    }
    // The bench thread's turn: the port's notifiers and the lamp's replies.
    void Turn() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    QString LampPath() const { return folder.filePath("lamp"); }

    const HiddenPorts hidden;
    const QTemporaryDir folder;
    PtyPeer lamp;
    CManualTimerService timers;
    CControlTexts texts;
    CActionList rows;
    NotingPort port;
    CUVControl uv{*this, port, timers};
    CSequenceRunner runner{texts, rows, *this};
    QStringList lost;
    bool opened = false;
};

// The lamp's terminal stops reading during a run of UV rows, while it floods the link
// with "INT0OK" (each answered with INTQ): the transmit buffer fills and stays full for
// hundreds of rows. Then the lamp reads again. Every command arrives, in the order sent,
// and the link never closes.
TEST(SlowDevice, AFullTransmitBufferWaitsAndLosesNothing) {
    Bench bench;
    ASSERT_TRUE(bench.opened) << bench.port.openError().toStdString();
    bench.AddRow("ON", "10");
    bench.AddRow("OFF", "10");
    bench.texts.SetText(ControlId::Cycles, "100000");
    bench.runner.OnActionRun();

    constexpr int kRowsFull = 400;  // 4 s of rows with the buffer full, inside the stall limit
    int rows = 0;
    int rowsFull = 0;
    while (rowsFull < kRowsFull) {
        ASSERT_LT(rows, 20000) << "the terminal's buffer never filled";
        for (int i = 0; i < 20; ++i) {
            bench.lamp.Write("INT0OK\r");
        }
        bench.timers.Advance(10ms);
        bench.Turn();
        ++rows;
        if (bench.port.BytesWaiting() > 0) {
            ++rowsFull;
        }
        ASSERT_TRUE(bench.port.isOpened()) << "after " << rows << " rows";
    }
    bench.runner.StopRun();
    bench.Turn();  // the last replies are answered
    EXPECT_GT(bench.port.BytesWaiting(), 0);

    // The lamp reads again: what it gets, as the bytes arrive.
    QByteArray received;
    ASSERT_TRUE(ProcessUntil([&] {
        received += bench.lamp.ReadAll();
        return received.size() >= bench.port.sent.size();
    }));
    EXPECT_TRUE(received == bench.port.sent)
        << "received " << received.size() << " of " << bench.port.sent.size() << " bytes";
    EXPECT_TRUE(bench.port.isOpened());
    EXPECT_TRUE(bench.lost.isEmpty()) << bench.lost.join('\n').toStdString();
    EXPECT_EQ(bench.port.BytesWaiting(), 0);
    EXPECT_TRUE(received.contains("S1\rINTQ\r"));
}

// Only a write that takes no byte for the stall limit loses the link; every byte the
// device takes starts the count again.
TEST(SlowDevice, AWriteThatTakesNoByteForTheStallLimitLosesTheLink) {
    Bench bench;
    ASSERT_TRUE(bench.opened) << bench.port.openError().toStdString();
    // Far more than the terminal holds, so bytes still wait after it takes some.
    while (bench.port.BytesWaiting() < 64 * 1024) {
        bench.port.sendLine("AT001.5");
    }
    const auto waitStarted = bench.timers.Now();
    const auto at = [&](CTimerService::Duration since) {
        bench.timers.AdvanceTo(waitStarted + since);
        bench.Turn();
    };
    at(CgtComPort::kStallLimit - 500ms);
    ASSERT_TRUE(bench.port.isOpened());

    // The device takes a few kilobytes.
    const qint64 before = bench.port.BytesWaiting();
    bench.lamp.ReadAll(8192);
    ASSERT_TRUE(ProcessUntil([&] { return bench.port.BytesWaiting() < before; }));
    at(CgtComPort::kStallLimit);  // seen at the next look
    at(2 * CgtComPort::kStallLimit - 500ms);
    EXPECT_TRUE(bench.port.isOpened());
    EXPECT_TRUE(bench.lost.isEmpty());

    at(2 * CgtComPort::kStallLimit + CgtComPort::kStallCheck);
    ASSERT_TRUE(ProcessUntil([&] { return !bench.lost.isEmpty(); }));
    EXPECT_FALSE(bench.port.isOpened());
    EXPECT_EQ(bench.lost.size(), 1);
    EXPECT_TRUE(bench.lost.first().startsWith(
        "COM4 → " + bench.LampPath() + ": the device took no byte for " +
        QString::number(CgtComPort::kStallLimit.count()) + " s ("))
        << bench.lost.first().toStdString();
}

}  // namespace
