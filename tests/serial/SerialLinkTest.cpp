#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <map>
#include <memory>

#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"
#include "serial/CSerialOwner.h"
#include "serial/CgtComPort.h"
#include "serial/SerialLink.h"
#include "tests/serial/PtyPeer.h"

namespace {

// The window's side of a link: takes what arrives and frames it, as a driver does.
class RecordingOwner : public CSerialOwner {
public:
    explicit RecordingOwner(CgtComPort& port) : port(port) {}

    long OnSerialData(quintptr, qintptr lParam) override {
        dataFrom.append(static_cast<int>(lParam));
        QByteArray received;
        port.receiveString(received);
        CLineFramer::Feed(buffer, received, [this](const QByteArray& line) { lines << line; });
        return 1;
    }
    void OnSerialLost(int portNumber) override { lost.append(portNumber); }

    CgtComPort& port;
    QByteArray buffer;
    QList<QByteArray> lines;
    QList<int> dataFrom;
    QList<int> lost;
};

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

speed_t SpeedOf(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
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
        RecordingOwner lampOwner(lampPort), pressureOwner(pressurePort);
        CComPortUI lamp, pressure;
        const QString lampButton =
            SerialLink::OpenAtStartup(lamp, lampPort, &lampOwner, LampDefaults);
        const QString pressureButton =
            SerialLink::OpenAtStartup(pressure, pressurePort, &pressureOwner, PressureDefaults);

        const QString name = QStringLiteral("present %1").arg(c.present.size());
        EXPECT_EQ(lampButton, c.lampButton) << name.toStdString();
        EXPECT_EQ(lamp.portNumber, c.lampPort) << name.toStdString();
        EXPECT_EQ(lamp.opened, c.lampButton == "FAIL" ? 0 : 1);
        EXPECT_EQ(lampPort.isOpened(), lamp.opened);
        EXPECT_EQ(pressureButton, c.pressureButton) << name.toStdString();
        EXPECT_EQ(pressure.portNumber, c.pressurePort) << name.toStdString();
        EXPECT_EQ(pressure.opened, c.pressureButton == "FAIL" ? 0 : 1);
        if (c.pressureButton == "FAIL") {
            // The failed scan keeps the controller's own name.
            EXPECT_EQ(pressure.portName, QStringLiteral("COM3"));
        }
        if (c.pressureButton == "COM3") {
            EXPECT_EQ(SpeedOf(peers[3]->SlavePath()), speed_t(B19200));
        }
    }
}

TEST(SerialLink, ReopenTakesTheChosenPortOrShowsComFail) {
    const HiddenPorts hidden;
    PtyPeer com4, com7;
    ShowPort(4, com4.SlavePath());
    ShowPort(7, com7.SlavePath());
    CgtComPort port;
    RecordingOwner owner(port);
    CComPortUI lamp;
    ASSERT_EQ(SerialLink::OpenAtStartup(lamp, port, &owner, LampDefaults), "COM4");

    lamp.portNumber = 7;
    EXPECT_EQ(SerialLink::Reopen(lamp, port, &owner), "COM7");
    EXPECT_EQ(lamp.opened, 1);
    EXPECT_EQ(lamp.portName, "COM7");
    port.sendString("INP\r", 0);
    ASSERT_TRUE(ProcessUntil([&] { return !com7.ReadAll().isEmpty(); }));

    lamp.portNumber = 8;  // nothing there
    EXPECT_EQ(SerialLink::Reopen(lamp, port, &owner), "COM FAIL!");
    EXPECT_EQ(lamp.opened, 0);
    EXPECT_EQ(port.isOpened(), 0);
    EXPECT_EQ(port.sendString("INP\r", 0), 0);
}

TEST(SerialLink, DataGoesOnlyToTheOpenLinkOfItsPort) {
    struct Case {
        int opened;
        int portNumber;
        qintptr lParam;
        bool receives;
    };
    const Case cases[] = {
        {1, 4, 4, true},   {1, 4, 3, false},  // another port's data
        {0, 4, 4, false},                     // a link being reopened, or lost
        {1, 10, 10, true}, {1, 4, 0, false},
    };
    for (const Case& c : cases) {
        CComPortUI link;
        link.opened = c.opened;
        link.portNumber = c.portNumber;
        EXPECT_EQ(SerialLink::Receives(link, c.lParam), c.receives)
            << c.opened << " " << c.portNumber << " " << c.lParam;
    }
}

TEST(ComPort, DeliversArrivalsWithThePortNumberAndWritesAtOnce) {
    const HiddenPorts hidden;
    PtyPeer peer;
    ShowPort(4, peer.SlavePath());
    CgtComPort port;
    RecordingOwner owner(port);
    ASSERT_EQ(port.openPort(4, &owner, 9600, 8, 0, 0), 1);
    EXPECT_EQ(SpeedOf(peer.SlavePath()), speed_t(B9600));

    // Written and flushed inside the call, with no turn of the event loop.
    EXPECT_EQ(port.sendString("AT001.5\r", 0), 8);
    EXPECT_EQ(peer.ReadAll(), QByteArray("AT001.5\r"));

    // A reply split over two reads is parsed once, when its end arrives.
    peer.Write("AT00");
    ASSERT_TRUE(ProcessUntil([&] { return owner.buffer == "AT00"; }));
    EXPECT_TRUE(owner.lines.isEmpty());
    peer.Write("1.5\r\n");
    ASSERT_TRUE(ProcessUntil([&] { return owner.lines.size() == 2; }));
    EXPECT_EQ(owner.lines, (QList<QByteArray>{"AT001.5", ""}));
    EXPECT_TRUE(
        std::all_of(owner.dataFrom.begin(), owner.dataFrom.end(), [](int n) { return n == 4; }));
}

TEST(ComPort, RefusesLineSettingsItCannotGive) {
    const HiddenPorts hidden;
    PtyPeer peer;
    ShowPort(5, peer.SlavePath());
    CgtComPort port;
    RecordingOwner owner(port);
    EXPECT_EQ(port.openPort(5, &owner, 9600, 9, 0, 0), 0);  // data bits
    EXPECT_EQ(port.openPort(5, &owner, 9600, 8, 3, 0), 0);  // parity code
    EXPECT_EQ(port.openPort(5, &owner, 9600, 8, 0, 3), 0);  // stop-bit code
    EXPECT_EQ(port.openPort(0, &owner, 9600, 8, 0, 0), 0);
    EXPECT_EQ(port.openPort(5, &owner, 38200, 8, 2, 2), 1);  // the list's own odd rate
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
    RecordingOwner owner(port);
    EXPECT_EQ(port.openPort(4, &owner, 9600, 8, 0, 0), 1);
    QDir::setCurrent(before);
}

TEST(ComPort, AHungUpDeviceIsClosedAndSendsNeitherSpinNorCrash) {
    const HiddenPorts hidden;
    auto peer = std::make_unique<PtyPeer>();
    ShowPort(4, peer->SlavePath());
    CgtComPort port;
    RecordingOwner owner(port);
    CComPortUI lamp;
    ASSERT_EQ(SerialLink::OpenAtStartup(lamp, port, &owner, LampDefaults), "COM4");

    peer->Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return !owner.lost.isEmpty(); }));
    EXPECT_EQ(owner.lost, QList<int>{4});
    EXPECT_EQ(port.isOpened(), 0);
    EXPECT_TRUE(SerialLink::Lose(lamp, 4));
    EXPECT_EQ(lamp.opened, 0);

    // A second of a run's worth of commands into the dead link. The event loop gets its
    // turns in between, where a port left open would spin on its failing writes.
    const double cpuBefore = CpuSeconds();
    int sent = 0;
    QEventLoop loop;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] { sent += port.sendString("INP\r", 0); });
    sender.start(10);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuUsed = CpuSeconds() - cpuBefore;
    EXPECT_EQ(sent, 0);
    EXPECT_LT(cpuUsed, 0.2) << "CPU seconds over one second of sends";
    EXPECT_EQ(owner.lost.size(), 1);

    // The device is back: the COM button's reopen works.
    PtyPeer back;
    ShowPort(4, back.SlavePath());
    EXPECT_EQ(SerialLink::Reopen(lamp, port, &owner), "COM4");
    port.sendString("INP\r", 0);
    EXPECT_EQ(back.ReadAll(), QByteArray("INP\r"));
}

}  // namespace
