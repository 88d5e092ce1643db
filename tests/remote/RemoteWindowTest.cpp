// The window's side of remote control: the status text and the Local control button, and a
// remote LOAD, which changes the list on the window thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "sequence/SequenceFile.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"

namespace {

// A loopback port nobody listens on now, for the window's server to take.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which asks the kernel to pick an unused port at
    // bind; getsockname then reads back which one it chose, and close gives it up so that the
    // window's server can bind it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The socket address holds the port in network byte order, while the callers print it as a
    // decimal number, so it is turned to host order here.
    return ntohs(address.sin_port);
}

}  // namespace

// Each test sets its environment before OpenWindow, since the outcome depends on what the window
// finds there at start. The locals go in reverse order, so the window is destroyed before the
// ScopedEnv that it was opened under.
class RemoteWindowTest : public QObject {
    Q_OBJECT

private:
    // A control that is neither a button nor a label, or a null one, gives an empty string, so a
    // wrong id shows up as a failed comparison.
    QString Shown(CZELK_LiteDlg& dlg, int id) {
        QWidget* w = dlg.Control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        return {};
    }
    void SettleRemote(CZELK_LiteDlg& dlg) {
        // The status comes to the window as a posted notice.
        Settle(dlg);
        // One more pass of the event loop delivers a notice that was posted to the window by now;
        // without it the label could still show the earlier status.
        QCoreApplication::processEvents();
    }

private slots:
    void offUnlessEnabled() {
        const ScopedEnv off("ZELK_REMOTE");
        auto dlg = OpenWindow();
        SettleRemote(*dlg);
        QCOMPARE(Shown(*dlg, ControlId::RemoteStatus), QString("Remote: off"));
        QVERIFY(!dlg->Control(ControlId::RemoteLocal)->isEnabled());
    }

    void beyondLoopbackRefusedWithItsReasonAtHand() {
        const ScopedEnv any("ZELK_REMOTE_ANY");
        const ScopedEnv on("ZELK_REMOTE", "0.0.0.0:50052");
        auto dlg = OpenWindow();
        SettleRemote(*dlg);
        QCOMPARE(Shown(*dlg, ControlId::RemoteStatus), QString("Remote: off"));
        QVERIFY(!dlg->Control(ControlId::RemoteLocal)->isEnabled());
        QVERIFY2(dlg->Control(ControlId::RemoteStatus)->toolTip().contains("ZELK_REMOTE_ANY=1"),
                 qPrintable(dlg->Control(ControlId::RemoteStatus)->toolTip()));
    }

    void localControlAtOnceAndReleasedAtTheBench() {
        // The port is picked before the window opens, because the address goes in through the
        // environment and the status text must later show the same number.
        const int port = FreePort();
        const ScopedEnv on("ZELK_REMOTE", QByteArray("127.0.0.1:") + QByteArray::number(port));
        auto dlg = OpenWindow();
        SettleRemote(*dlg);
        const QString unlocked = QString("Remote: 127.0.0.1:%1, unlocked").arg(port);
        QCOMPARE(Shown(*dlg, ControlId::RemoteStatus), unlocked);
        QVERIFY(dlg->Control(ControlId::RemoteLocal)->isEnabled());
        // The same button goes both ways: the first click takes local control and turns its
        // caption to Release, the second gives control back. The status must then be the very text
        // from before, with the same port.
        QTest::mouseClick(dlg->Control(ControlId::RemoteLocal), Qt::LeftButton);
        SettleRemote(*dlg);
        QCOMPARE(Shown(*dlg, ControlId::RemoteStatus), QString("Remote: local control"));
        QCOMPARE(Shown(*dlg, ControlId::RemoteLocal), QString("Release"));
        QTest::mouseClick(dlg->Control(ControlId::RemoteLocal), Qt::LeftButton);
        SettleRemote(*dlg);
        QCOMPARE(Shown(*dlg, ControlId::RemoteStatus), unlocked);
        QCOMPARE(Shown(*dlg, ControlId::RemoteLocal), QString("Local control"));
    }

    void remoteLoadReplacesTheList() {
        const ScopedEnv off("ZELK_REMOTE");
        auto dlg = OpenWindow();
        SettleRemote(*dlg);
        // Stays empty until the callback has run, which tells "no answer yet" from "answered with
        // a failure".
        std::optional<CRemoteWindow::Loaded> outcome;
        static_cast<CRemoteWindow&>(*dlg).LoadSequence(
            "ZELK LITE\r\nUV/ON/100/O\r\nUV/OFF/200/O\r\n", {},
            [&outcome](const CRemoteWindow::Loaded& l) { outcome = l; });
        QCoreApplication::processEvents();
        QVERIFY(outcome.has_value());
        QVERIFY(outcome->ok);
        // The ZELK LITE header line is not counted as a row.
        QCOMPARE(outcome->rows, 2);
        QCOMPARE(dlg->Hub().RowCount(), 2);
        // A second load is the list, not two lists on top of each other.
        outcome.reset();
        static_cast<CRemoteWindow&>(*dlg).LoadSequence(
            "ZELK LITE\r\nUV/ON/100/O\r\n", {},
            [&outcome](const CRemoteWindow::Loaded& l) { outcome = l; });
        QCoreApplication::processEvents();
        QVERIFY(outcome.has_value());
        QCOMPARE(dlg->Hub().RowCount(), 1);
        outcome.reset();
        // Text without the header is refused, and the one row of the second load stays.
        static_cast<CRemoteWindow&>(*dlg).LoadSequence(
            "not a sequence", {}, [&outcome](const CRemoteWindow::Loaded& l) { outcome = l; });
        QCoreApplication::processEvents();
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok);
        QCOMPARE(dlg->Hub().RowCount(), 1);
    }

    void remoteLoadBeyondLoadsLimitsChangesNothing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("said");
        QByteArray rows = "ZELK LITE\r\n";
        // The bound is inclusive on purpose: i runs from 0 to kMaxRows, which makes 100001 rows,
        // one over the limit of 100000.
        for (int i = 0; i <= SequenceFile::kMaxRows; ++i) {
            rows += "UV/ON/100/O\r\n";
        }
        QTest::newRow("one row too many")
            << rows << QString("The action list holds at most 100000 rows; nothing was loaded.");
        QTest::newRow("a field too long")
            << "ZELK LITE\r\nUV/ON/" + QByteArray(5000, '1') + "/O\r\n"
            << QString(
                   "Log file line 2 holds a field longer than 4096 characters; nothing was "
                   "loaded.");
    }

    void remoteLoadBeyondLoadsLimitsChangesNothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, said);
        const ScopedEnv off("ZELK_REMOTE");
        auto dlg = OpenWindow();
        SettleRemote(*dlg);
        std::optional<CRemoteWindow::Loaded> outcome;
        // One good row goes in first, so that the refused load has something it could wrongly
        // clear or add to.
        static_cast<CRemoteWindow&>(*dlg).LoadSequence(
            "ZELK LITE\r\nUV/ON/100/O\r\n", {},
            [&outcome](const CRemoteWindow::Loaded& l) { outcome = l; });
        QCoreApplication::processEvents();
        QVERIFY(outcome && outcome->ok);
        outcome.reset();
        static_cast<CRemoteWindow&>(*dlg).LoadSequence(
            text, {}, [&outcome](const CRemoteWindow::Loaded& l) { outcome = l; });
        QCoreApplication::processEvents();
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok);
        // A refusal for size carries its own flag beside ok, so a caller can tell it from text
        // that is no sequence.
        QVERIFY(outcome->overLimit);
        QCOMPARE(outcome->why, said);
        QCOMPARE(dlg->Hub().RowCount(), 1);
    }
};

QTEST_MAIN(RemoteWindowTest)
#include "RemoteWindowTest.moc"
