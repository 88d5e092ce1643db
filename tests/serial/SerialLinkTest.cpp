#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/CManualTimerService.h"
#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"
#include "serial/CgtComPort.h"
#include "serial/SerialLink.h"
#include "tests/serial/PtyPeer.h"

namespace {

// What a driver hears of its link: the whole lines, and the loss with its reason.
struct Heard {
    explicit Heard(CLineLink& link) {
        link.setLineHandler([this](const QByteArray& line) { lines << line; });
        link.setLostHandler([this](const QString& reason) { lost << reason; });
    }
    QList<QByteArray> lines;
    QStringList lost;
};

CComPortUI Line(int portNumber, int baudRate = 9600, int dataBits = 8, int parity = 0,
                int stopBits = 0) {
    CComPortUI s;
    s.portNumber = portNumber;
    s.baudRate = baudRate;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    return s;
}

void LampDefaults(CComPortUI& s) {
    s.portNumber = 4;
    s.portName = QStringLiteral("COM4");
    s.baudRate = 9600;
}

void PressureDefaults(CComPortUI& s) {
    s.portNumber = 3;
    s.portName = QStringLiteral("COM3");
    s.baudRate = 19200;
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(SerialLink, StartUpOpensTheDefaultOrScansFromCom10Down) {
    struct Case {
        QList<int> present;
        QString lampButton;
        int lampPort;
        QString pressureButton;
        int pressurePort;
    };
    const Case cases[] = {
        {{3, 4}, "COM4", 4, "COM3", 3},
        {{10}, "COM10", 10, "FAIL", 1},  // COM10 is the lamp's: one device, one link
        {{}, "FAIL", 1, "FAIL", 1},
        {{3}, "COM3", 3, "FAIL", 1},  // the lamp's scan takes the controller's port
        {{3, 7}, "COM7", 7, "COM3", 3},
    };
    for (const Case& c : cases) {
        const HiddenPorts hidden;
        std::map<int, std::unique_ptr<PtyPeer>> peers;
        for (const int n : c.present) {
            peers[n] = std::make_unique<PtyPeer>();
            ShowPort(n, peers[n]->SlavePath());
        }
        CgtComPort lampPort, pressurePort;
        CComPortUI lamp, pressure;
        const QString lampButton = SerialLink::OpenAtStartup(lamp, lampPort, LampDefaults);
        const QString pressureButton =
            SerialLink::OpenAtStartup(pressure, pressurePort, PressureDefaults);

        const QString name = QStringLiteral("present %1").arg(c.present.size());
        EXPECT_EQ(lampButton, c.lampButton) << name.toStdString();
        EXPECT_EQ(lamp.portNumber, c.lampPort) << name.toStdString();
        EXPECT_EQ(lamp.opened, c.lampButton == "FAIL" ? 0 : 1);
        EXPECT_EQ(lampPort.isOpened() ? 1 : 0, lamp.opened);
        EXPECT_EQ(pressureButton, c.pressureButton) << name.toStdString();
        EXPECT_EQ(pressure.portNumber, c.pressurePort) << name.toStdString();
        EXPECT_EQ(pressure.opened, c.pressureButton == "FAIL" ? 0 : 1);
        if (c.pressureButton == "FAIL") {
            // The failed scan keeps the controller's own name.
            EXPECT_EQ(pressure.portName, QStringLiteral("COM3"));
        }
        if (c.pressureButton == "COM3") {
            EXPECT_EQ(peers[3]->Speed(), speed_t(B19200));
        }
    }
}

TEST(SerialLink, ReopenTakesTheChosenPortOrShowsComFail) {
    const HiddenPorts hidden;
    PtyPeer com4, com7;
    ShowPort(4, com4.SlavePath());
    ShowPort(7, com7.SlavePath());
    CgtComPort port;
    CComPortUI lamp;
    ASSERT_EQ(SerialLink::OpenAtStartup(lamp, port, LampDefaults), "COM4");

    lamp.portNumber = 7;
    EXPECT_EQ(SerialLink::Reopen(lamp, port), "COM7");
    EXPECT_EQ(lamp.opened, 1);
    EXPECT_EQ(lamp.portName, "COM7");
    port.sendLine("INP");
    ASSERT_TRUE(ProcessUntil([&] { return !com7.ReadAll().isEmpty(); }));

    lamp.portNumber = 8;  // nothing there
    EXPECT_EQ(SerialLink::Reopen(lamp, port), "COM FAIL!");
    EXPECT_EQ(lamp.opened, 0);
    EXPECT_FALSE(port.isOpened());
    EXPECT_TRUE(port.openError().contains("COM8")) << port.openError().toStdString();
    port.sendLine("INP");  // dropped, not queued for a later open
    ShowPort(8, com7.SlavePath());
    ASSERT_EQ(SerialLink::Reopen(lamp, port), "COM8");
    EXPECT_EQ(com7.ReadAll(), QByteArray());
}

TEST(SerialLink, EachLinkHearsOnlyItsOwnDevice) {
    const HiddenPorts hidden;
    PtyPeer lampPeer, pressurePeer;
    ShowPort(4, lampPeer.SlavePath());
    ShowPort(3, pressurePeer.SlavePath());
    CgtComPort lampPort, pressurePort;
    const Heard lamp(lampPort), pressure(pressurePort);
    ASSERT_TRUE(lampPort.openPort(Line(4)));
    ASSERT_TRUE(pressurePort.openPort(Line(3, 19200)));

    lampPeer.Write("INP03\r");
    pressurePeer.Write("A +014.70 +002.00\r");
    ASSERT_TRUE(ProcessUntil([&] { return !lamp.lines.isEmpty() && !pressure.lines.isEmpty(); }));
    EXPECT_EQ(lamp.lines, QList<QByteArray>{"INP03"});
    EXPECT_EQ(pressure.lines, QList<QByteArray>{"A +014.70 +002.00"});
}

TEST(ComPort, DeliversWholeLinesAndWritesAtOnce) {
    const HiddenPorts hidden;
    PtyPeer peer;
    ShowPort(4, peer.SlavePath());
    CgtComPort port;
    const Heard heard(port);
    ASSERT_TRUE(port.openPort(Line(4)));
    EXPECT_EQ(peer.Speed(), speed_t(B9600));

    // Written with its CR and flushed inside the call, with no turn of the event loop.
    port.sendLine("AT001.5");
    EXPECT_EQ(peer.ReadAll(), QByteArray("AT001.5\r"));

    // A reply split over two writes arrives as one line, when its end arrives; CR LF
    // gives the line and then an empty one.
    peer.Write("AT00");
    peer.Write("1.5\r\n");
    ASSERT_TRUE(ProcessUntil([&] { return heard.lines.size() == 2; }));
    EXPECT_EQ(heard.lines, (QList<QByteArray>{"AT001.5", ""}));
}

// The way out waits for the shutter's close to leave, and never for a port that is gone.
TEST(ComPort, DrainWaitsOnlyForWhatIsStillToSend) {
    using namespace std::chrono_literals;
    const HiddenPorts hidden;
    PtyPeer peer;
    ShowPort(4, peer.SlavePath());
    CgtComPort port;
    ASSERT_TRUE(port.openPort(Line(4)));
    port.sendLine("S0");
    EXPECT_TRUE(port.drain(500ms));
    EXPECT_EQ(peer.ReadAll(), QByteArray("S0\r"));
    port.closePort();
    EXPECT_TRUE(port.drain(500ms));
}

// The shutter guard keeps a copy of the lamp's descriptor, and a copy shares the port's
// lock: however the link closes (closed, or lost to a device that took nothing for the
// stall limit), its own reopen of the same device must not find it held.
TEST(ComPort, ACopyOfItsDescriptorDoesNotHoldTheDeviceOnceTheLinkCloses) {
    using namespace std::chrono_literals;
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "closed");
        const HiddenPorts hidden;
        PtyPeer peer;
        ShowPort(4, peer.SlavePath());
        CManualTimerService timers;
        CgtComPort port;
        port.SetTimers(&timers);
        const Heard heard(port);
        EXPECT_EQ(port.Handle(), -1);
        ASSERT_TRUE(port.openPort(Line(4)));
        const int copy = ::dup(port.Handle());
        ASSERT_GE(copy, 0);
        if (lost) {
            while (port.BytesWaiting() < 64 * 1024) {
                port.sendLine("AT001.5");
            }
            timers.Advance(2 * CgtComPort::kStallLimit);
            ASSERT_TRUE(ProcessUntil([&] { return !heard.lost.isEmpty(); }));
        } else {
            port.closePort();
        }
        EXPECT_FALSE(port.isOpened());
        EXPECT_EQ(port.Handle(), -1);
        EXPECT_TRUE(port.openPort(Line(4))) << port.openError().toStdString();
        EXPECT_GE(port.Handle(), 0);
        port.Release();
        ::close(copy);
    }
}

TEST(ComPort, RefusesLineSettingsItCannotGive) {
    const HiddenPorts hidden;
    PtyPeer peer;
    ShowPort(5, peer.SlavePath());
    CgtComPort port;
    EXPECT_FALSE(port.openPort(Line(5, 9600, 9)));        // data bits
    EXPECT_FALSE(port.openPort(Line(5, 9600, 8, 3)));     // parity code
    EXPECT_FALSE(port.openPort(Line(5, 9600, 8, 0, 3)));  // stop-bit code
    EXPECT_FALSE(port.openPort(Line(0)));
    EXPECT_FALSE(port.openError().isEmpty());
    // termios has no one and a half stop bits: refused, not turned into one.
    EXPECT_FALSE(port.openPort(Line(5, 9600, 8, 0, 1)));
    EXPECT_EQ(port.openError(),
              "COM5: 1.5 stop bits refused: Linux serial ports cannot send them. Choose 1 or 2 "
              "stop bits.");
    EXPECT_TRUE(port.openPort(Line(5, 38200, 8, 2, 2)));  // the list's own odd rate
}

// What the operator reads on a COM button's tooltip when its port does not open: the
// device, the system's words and what to do, by cause.
TEST(ComPort, SaysWhyAPortDidNotOpenAndWhatToDo) {
    const QString device = "/nonexistent/ttyS3";
    const struct {
        int error;
        const char* said;
    } causes[] = {
        {ENOENT,
         "No such file or directory. No such device: plug the adapter in, or set ZELK_COM4 to "
         "the instrument's port."},
        {EIO,  // a /dev/ttyS file with no UART behind it
         "Input/output error. No such device: plug the adapter in, or set ZELK_COM4 to the "
         "instrument's port."},
        {EACCES, "Permission denied. Add the user to the dialout group and log in again."},
        {EBUSY,
         "Device or resource busy. In use by another program (a second ZELK Lite, a terminal "
         "program): close it, or choose another port."},
        {ENOTTY,
         "Inappropriate ioctl for device. Not a serial port: set ZELK_COM4 to the instrument's "
         "port."},
    };
    for (const auto& c : causes) {
        EXPECT_EQ(CgtComPort::Explain(4, device, c.error), "COM4 → " + device + ": " + c.said);
    }

    // The same causes met by real opens. (Root opens any device file, so a refused
    // permission is met on the bench only.)
    const HiddenPorts hidden;
    QTemporaryDir dir;
    const QString plain = dir.filePath("lamp.txt");
    QFile(plain).open(QIODevice::WriteOnly);
    PtyPeer heldByLink, lockedElsewhere;
    CgtComPort holder;
    ShowPort(3, heldByLink.SlavePath());
    ASSERT_TRUE(holder.openPort(Line(3)));
    // A terminal program holds the other one as picocom does, with flock.
    const int other = ::open(lockedElsewhere.SlavePath().toLocal8Bit().constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const struct {
        QString path;
        QString brief;
        QString message;
    } opens[] = {
        {device, "missing", CgtComPort::Explain(4, device, ENOENT)},
        {plain, "not a serial port", CgtComPort::Explain(4, plain, ENOTTY)},
        {dir.path(), "not a serial port", CgtComPort::Explain(4, dir.path(), EISDIR)},
        {heldByLink.SlavePath(), "in use by this program's COM3 link",
         "COM4 → " + heldByLink.SlavePath() +
             ": in use by this program's COM3 link. One device, one link: choose another port "
             "for one of them."},
        {lockedElsewhere.SlavePath(), "in use",
         "COM4 → " + lockedElsewhere.SlavePath() +
             ": locked by another program. In use by another program (a second ZELK Lite, a "
             "terminal program): close it, or choose another port."},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.path.toStdString());
        ShowPort(4, o.path);
        CgtComPort port;
        EXPECT_FALSE(port.openPort(Line(4)));
        EXPECT_EQ(port.openFailure().device, o.path);
        EXPECT_EQ(port.openFailure().brief, o.brief);
        EXPECT_EQ(port.openError(), o.message);
    }
    ::close(other);
}

// The COM button's tooltip says what the start-up open did: the device it took, the
// scan's way there, or every cause met on the way to none.
TEST(SerialLink, TheTooltipSaysWhatTheScanDid) {
    const HiddenPorts hidden;
    QTemporaryDir dir;
    const QString plain = dir.filePath("controller");
    QFile(plain).open(QIODevice::WriteOnly);
    PtyPeer com10;
    ShowPort(10, com10.SlavePath());
    ShowPort(4, "/nonexistent/ttyS3");
    ShowPort(3, plain);
    CgtComPort lampPort, pressurePort;
    CComPortUI lamp, pressure;
    QString lampTip, pressureTip;
    ASSERT_EQ(SerialLink::OpenAtStartup(lamp, lampPort, LampDefaults, &lampTip), "COM10");
    ASSERT_EQ(SerialLink::OpenAtStartup(pressure, pressurePort, PressureDefaults, &pressureTip),
              "FAIL");

    EXPECT_EQ(lampTip, "COM4 /nonexistent/ttyS3 missing; took COM10 " + com10.SlavePath() + "\n" +
                           CgtComPort::Explain(4, "/nonexistent/ttyS3", ENOENT));
    const QStringList lines = pressureTip.split('\n');
    ASSERT_EQ(lines.size(), 5) << pressureTip.toStdString();
    EXPECT_EQ(lines[0], CgtComPort::Explain(3, plain, ENOTTY));
    EXPECT_EQ(lines[1], "None of COM10 to COM1 opened: COM10 " + com10.SlavePath() +
                            " in use by this program's COM10 link, COM9 hidden, COM8 hidden, COM7 "
                            "hidden, COM6 hidden, COM5 hidden, COM4 /nonexistent/ttyS3 missing, "
                            "COM3 " +
                            plain + " not a serial port, COM2 hidden, COM1 hidden.");
    // Each other cause once, with what to do about it.
    EXPECT_TRUE(lines[2].startsWith("COM10 → " + com10.SlavePath() + ": in use by"));
    EXPECT_EQ(lines[3], "COM9: hidden (ZELK_COM9 is set but empty).");
    EXPECT_EQ(lines[4], CgtComPort::Explain(4, "/nonexistent/ttyS3", ENOENT));

    // At the default port it says only where the link goes.
    ShowPort(3, com10.SlavePath());
    lampPort.closePort();
    ASSERT_EQ(SerialLink::OpenAtStartup(pressure, pressurePort, PressureDefaults, &pressureTip),
              "COM3");
    EXPECT_EQ(pressureTip, "COM3 → " + com10.SlavePath());
}

TEST(ComPort, TakesARelativePathFromTheWorkingFolder) {
    const HiddenPorts hidden;
    PtyPeer peer;
    QTemporaryDir run;
    ASSERT_TRUE(QFile::link(peer.SlavePath(), run.filePath("lamp")));
    const QString before = QDir::currentPath();
    QDir::setCurrent(run.path());
    ShowPort(4, "lamp");
    CgtComPort port;
    EXPECT_TRUE(port.openPort(Line(4)));
    QDir::setCurrent(before);
}

TEST(ComPort, AHungUpDeviceIsClosedAndSendsNeitherSpinNorCrash) {
    const HiddenPorts hidden;
    auto peer = std::make_unique<PtyPeer>();
    ShowPort(4, peer->SlavePath());
    CgtComPort port;
    const Heard heard(port);
    CComPortUI lamp;
    ASSERT_EQ(SerialLink::OpenAtStartup(lamp, port, LampDefaults), "COM4");

    peer->Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return !heard.lost.isEmpty(); }));
    EXPECT_EQ(heard.lost.first(), "COM4 → " + peer->SlavePath() +
                                      ": the device went away (it hung up: unplugged, switched "
                                      "off, or its far end closed)");
    EXPECT_FALSE(port.isOpened());
    QString tip;
    EXPECT_EQ(SerialLink::Lose(lamp, heard.lost.first(), &tip), "COM FAIL!");
    EXPECT_EQ(lamp.opened, 0);
    EXPECT_EQ(tip,
              heard.lost.first() + ". Plug it back or check it, then press COM and OK to reopen.");

    // A second of a run's worth of commands into the dead link. The event loop gets its
    // turns in between, where a port left open would spin on its failing writes.
    const double cpuBefore = CpuSeconds();
    int sent = 0;
    QEventLoop loop;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        port.sendLine("INP");
        sent += port.isOpened() ? 1 : 0;
    });
    sender.start(10);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuUsed = CpuSeconds() - cpuBefore;
    EXPECT_EQ(sent, 0);
    EXPECT_LT(cpuUsed, 0.2) << "CPU seconds over one second of sends";
    EXPECT_EQ(heard.lost.size(), 1);

    // The device is back: the COM button's reopen works.
    PtyPeer back;
    ShowPort(4, back.SlavePath());
    EXPECT_EQ(SerialLink::Reopen(lamp, port), "COM4");
    port.sendLine("INP");
    EXPECT_EQ(back.ReadAll(), QByteArray("INP\r"));
}

}  // namespace
