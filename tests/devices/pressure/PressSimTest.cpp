#include <time.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"
#include "tests/tools/SimFolder.h"
#include "ui/CUpDown.h"

namespace {

double MonotonicSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Received {
    double at;
    QByteArray command;
};

// The commands the simulated controller received since the test began, from its log.
QList<Received> PressureCommands(const SimFolder& sim) {
    QList<Received> commands;
    for (const QByteArray& line : sim.NewLog().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 4 && f[1] == "pressure" && f[2] == "rx") {
            commands.append({f[0].toDouble(), f[3]});
        }
    }
    return commands;
}

// How many lines the simulated controller has sent since the test began.
qsizetype PressureReplies(const SimFolder& sim) {
    qsizetype replies = 0;
    for (const QByteArray& line : sim.NewLog().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        replies += f.size() == 4 && f[1] == "pressure" && f[2] == "tx";
    }
    return replies;
}

}  // namespace

// The whole window against zelk-sim's pressure controller on a pseudo-terminal, through
// the real serial port, the bench thread and the runner.
class PressSimTest : public QObject {
    Q_OBJECT

private slots:
    void startUpQueryRepliesAndAPressRowFromAReply() {
        QVERIFY2(SimFolder::FixtureGiven(), SimFolder::kNoFixture);
        // A controller that settles at once, so that a reply carries the setpoint just sent.
        const SimFolder sim = SimFolder::Fixture("press-window");
        QVERIFY(sim.Serves({"lamp", "pressure"}));
        const HiddenPorts hidden;
        ShowPort(4, sim.Path("lamp"));
        ShowPort(3, sim.Path("pressure"));

        const double startedAt = MonotonicSeconds();
        auto dlg = OpenWindow();
        const auto text = [&](int id) { return dlg->Controls().Text(id); };
        const auto click = [&](int id) {
            QTest::mouseClick(qobject_cast<QPushButton*>(dlg->Control(id)), Qt::LeftButton);
        };
        const auto lastCommand = [&] {
            const QList<Received> all = PressureCommands(sim);
            return all.isEmpty() ? QByteArray() : all.last().command;
        };

        // The start-up query, and its reply shown as received.
        // The driver writes the two readings one after the other; both are waited for.
        QVERIFY(ProcessUntil([&] {
            return !text(ControlId::PressInput).isEmpty() &&
                   text(ControlId::PressOutput) != QStringLiteral("2.00");
        }));
        QCOMPARE(text(ControlId::PressCom), QString("COM3"));
        QCOMPARE(text(ControlId::PressInput), QString("014.70"));
        QCOMPARE(text(ControlId::PressOutput), QString("000.00"));
        const QList<Received> first = PressureCommands(sim);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].command, QByteArray("a"));
        // Never early; how late it comes under load is for the benchmarks.
        QVERIFY(first[0].at - startedAt >= 0.8);
        qInfo("start-up query %.1f ms after start-up", (first[0].at - startedAt) * 1000);

        // SET sends Desired; STATUS, asked again after each answer until the reading has
        // settled, brings back a reply that carries it. Each query waits for the answer
        // to the one before, not for a time: a loaded machine only asks more often.
        click(ControlId::PressSet);
        QVERIFY(ProcessUntil([&] { return lastCommand() == "A4266"; }));
        for (int asked = 0; text(ControlId::PressOutput) != "002.00"; ++asked) {
            QVERIFY2(asked < 1000, "the reading never settled");
            const qsizetype answered = PressureReplies(sim);
            click(ControlId::PressStatus);
            QVERIFY(ProcessUntil([&] { return PressureReplies(sim) > answered; }));
        }

        // "<-- PRESS" takes the reply's text as shown; a step then moves OUTPUT on.
        click(ControlId::AddPress);
        QCOMPARE(dlg->ActionList().RowCount(), 1);
        QCOMPARE(dlg->ActionList().Cell(0, 2), QString("002.00"));
        QTest::mouseClick(qobject_cast<CUpDown*>(dlg->Control(ControlId::PressStepSpin))->UpArrow(),
                          Qt::LeftButton);
        QVERIFY(ProcessUntil([&] { return lastCommand() == "A4693"; }));

        // The runner hands the row's text to the driver: 2.0 psi.
        click(ControlId::ActionRun);
        QVERIFY(ProcessUntil([&] { return lastCommand() == "A4266"; }));

        // One query of its own at start-up; every other came from STATUS.
        QList<QByteArray> sent;
        for (const Received& r : PressureCommands(sim)) {
            sent.append(r.command);
        }
        QCOMPARE(sent.first(), QByteArray("a"));
        QCOMPARE(sent.mid(1, 1), QList<QByteArray>{"A4266"});
        QCOMPARE(sent.mid(sent.size() - 2), (QList<QByteArray>{"A4693", "A4266"}));
        for (const QByteArray& c : sent.mid(2, sent.size() - 4)) {
            QCOMPARE(c, QByteArray("a"));
        }

        dlg.reset();
    }
};

QTEST_MAIN(PressSimTest)
#include "PressSimTest.moc"
