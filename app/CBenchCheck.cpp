#include "app/CBenchCheck.h"

#include <errno.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <cstring>

#include "guard/CShutterGuard.h"
#include "platform/CBenchConfig.h"
#include "platform/CDaqOutput.h"
#include "platform/CDeviceProbe.h"
#include "platform/CPpdevPort.h"
#include "serial/CgtComPort.h"

namespace {

// The groups that give the bench's devices, and what each is for.
const QList<std::pair<QString, QString>> kGroups = {
    {QStringLiteral("dialout"), QStringLiteral("serial ports")},
    {QStringLiteral("lp"), QStringLiteral("parallel port")},
    {QStringLiteral("iocard"), QStringLiteral("comedi DAQ cards")}};

// The priority the bench thread asks for.
constexpr int kBenchPriority = 50;

QString Row(const QString& name, const QString& role, const QString& device, const QString& state) {
    return QStringLiteral("  %1 %2 %3 %4").arg(name, -6).arg(role, -20).arg(device, -34).arg(state);
}

QString Shown(const QString& path) {
    const CDeviceProbe::Node node = CDeviceProbe::Probe(path);
    if (node.target.isEmpty()) {
        return path;
    }
    return path + QStringLiteral(" -> ") + node.target;
}

}  // namespace

CBenchCheck::CBenchCheck(const CBenchConfig& c, QStringList a) : config(c), applied(std::move(a)) {}

QString CBenchCheck::Origin(const QString& key) const {
    if (applied.contains(key)) {
        return QStringLiteral("%1 from %2").arg(key, config.Origin(key));
    }
    if (qEnvironmentVariableIsSet(key.toLatin1().constData())) {
        return key;
    }
    return {};
}

QString CBenchCheck::Problem(const QString& path, const QString& kind) const {
    const CDeviceProbe::Node node = CDeviceProbe::Probe(path);
    if (!node.exists) {
        if (kind == u"parallel") {
            return QStringLiteral(
                       "missing (%1): load the parallel-port modules, "
                       "sudo modprobe -a parport_pc ppdev")
                .arg(node.error);
        }
        if (kind == u"card") {
            return QStringLiteral(
                       "missing (%1): is the card's comedi driver loaded "
                       "(comedi_config, or its kernel module)?")
                .arg(node.error);
        }
        return QStringLiteral("missing (%1)").arg(node.error);
    }
    if (!node.charDevice) {
        return QStringLiteral("not a device");
    }
    if (kind == u"parallel" && node.major != CDeviceProbe::kPpdevMajor) {
        return QStringLiteral("not a parallel port (ppdev) device");
    }
    if (kind == u"card" && node.major != CDeviceProbe::kComediMajor) {
        return QStringLiteral("not a comedi device");
    }
    if (!node.readWrite) {
        if (CDeviceProbe::Groups().contains(node.group)) {
            return QStringLiteral(
                       "not open to you (group %1, which you are in: its mode "
                       "allows the group no reading and writing)")
                .arg(node.group);
        }
        return QStringLiteral(
                   "not open to you: it belongs to the group %1; "
                   "sudo adduser %2 %1, then log in again")
            .arg(node.group, CDeviceProbe::UserName());
    }
    return {};
}

int CBenchCheck::Run(QTextStream& out) const {
    QStringList problems;
    const auto note = [&problems](const QString& what, const QString& problem) {
        if (!problem.isEmpty()) {
            problems << what;
        }
        return problem.isEmpty() ? QStringLiteral("present, open to you") : problem;
    };

    out << "ZELK Lite " << ZELK_VERSION << ": the bench as the window would open it\n\n";

    out << "Serial ports: the lamp on COM4, the pressure controller on COM3; where its own is "
           "missing, a link takes the first of COM10 down to COM1 that opens.\n";
    for (int n = 1; n <= 10; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString role = n == 4   ? QStringLiteral("lamp")
                             : n == 3 ? QStringLiteral("pressure controller")
                                      : QString();
        const QString path = CgtComPort::DevicePathOf(n);
        const QString origin = Origin(QStringLiteral("ZELK_COM%1").arg(n));
        const QString from = origin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(origin);
        if (path.isEmpty()) {
            out << Row(name, role, QStringLiteral("hidden"), QStringLiteral("set but empty") + from)
                << "\n";
            if (!role.isEmpty()) {
                problems << name;
            }
            continue;
        }
        const QString problem = Problem(path, QStringLiteral("port"));
        const QString state =
            role.isEmpty() ? (problem.isEmpty() ? QStringLiteral("present, open to you") : problem)
                           : note(QStringLiteral("%1 (%2)").arg(name, role), problem);
        out << Row(name, role, Shown(path), state + from) << "\n";
    }
    const QFileInfoList adapters =
        QDir(QStringLiteral("/dev/serial/by-id")).entryInfoList(QDir::System | QDir::Files);
    out << "\nUSB serial adapters (/dev/serial/by-id, for ZELK_COMn):"
        << (adapters.isEmpty() ? " none" : "") << "\n";
    for (const QFileInfo& adapter : adapters) {
        out << "  " << adapter.fileName() << " -> " << adapter.canonicalFilePath() << "\n";
    }

    out << "\nDAQ card: the valves on Dev1 at start (DEVICE ID and RUN choose another).\n";
    const QString card = QStringLiteral("Dev1");
    if (CDaqOutput::IsSimulated(card)) {
        out << Row(card, QStringLiteral("valves"), QStringLiteral("simulated"),
                   QStringLiteral("ok (%1=1)").arg(QLatin1String(CDaqOutput::kSimVariable)))
            << "\n";
    } else {
        const QString path = CDaqOutput::ComediPath(card);
        out << Row(card, QStringLiteral("valves"), Shown(path),
                   note(card, Problem(path, QStringLiteral("card"))))
            << "\n";
    }
    const QStringList cards = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("comedi*")}, QDir::System)
                                  .filter(QRegularExpression(QStringLiteral("^comedi[0-9]+$")));
    out << "comedi cards:" << (cards.isEmpty() ? " none" : "") << "\n";
    for (const QString& file : cards) {
        const QString path = QStringLiteral("/dev/") + file;
        out << "  " << path << " (Dev" << file.mid(6).toInt() + 1 << ")";
        if (const QString problem = Problem(path, QStringLiteral("card")); !problem.isEmpty()) {
            out << ": " << problem << "\n";
            continue;
        }
        QString why;
        const QStringList subdevices = CDeviceProbe::ComediSubdevices(path, &why);
        out << (subdevices.isEmpty() ? ": " + why : QString()) << "\n";
        for (const QString& line : subdevices) {
            out << "    " << line << "\n";
        }
    }

    out << "\nFoot switch:\n";
    const QString lpt = CPpdevPort::Lpt1()->DevicePath();
    const QString lptOrigin = Origin(QStringLiteral("ZELK_LPT1"));
    out << Row(QStringLiteral("LPT1"), QStringLiteral("foot switch"), Shown(lpt),
               note(QStringLiteral("LPT1"), Problem(lpt, QStringLiteral("parallel"))) +
                   (lptOrigin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lptOrigin)))
        << "\n";

    // Without its guard the program still runs, but a kill -9 or a crash then leaves the
    // shutter as it was.
    out << "\nShutter guard (closes the shutter when the program dies):\n";
    const QString guard = CShutterGuard::Program();
    const QByteArray guardPath = QFile::encodeName(guard);
    QString guardState = QStringLiteral("present, executable");
    if (::access(guardPath.constData(), F_OK) != 0) {
        guardState = QStringLiteral("missing (%1): reinstall zelk-lite")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!QFileInfo(guard).isFile()) {
        guardState = QStringLiteral("not a program file");
    } else if (::access(guardPath.constData(), X_OK) != 0) {
        guardState =
            QStringLiteral("not executable (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (guardState != u"present, executable") {
        problems << QStringLiteral("the shutter guard");
    }
    out << "  " << guard << ": " << guardState << "\n";

    const QStringList groups = CDeviceProbe::Groups();
    out << "\nUser " << CDeviceProbe::UserName() << ", in the groups " << groups.join(u' ') << "\n";
    for (const auto& [group, what] : kGroups) {
        out << "  " << QStringLiteral("%1 (%2): ").arg(group, what)
            << (groups.contains(group)             ? "yes"
                : CDeviceProbe::GroupExists(group) ? "no"
                                                   : "no such group on this system")
            << "\n";
    }

    out << "\nReal-time priority for the bench thread (SCHED_FIFO " << kBenchPriority << "):\n";
    const long limit = CDeviceProbe::RealtimeLimit();
    const int priority =
        limit > 0 && limit < kBenchPriority ? static_cast<int>(limit) : kBenchPriority;
    QString why;
    if (CDeviceProbe::RealtimeGranted(priority, &why)) {
        out << "  granted, priority " << priority << "\n";
    } else {
        out << "  refused (" << why << "), RLIMIT_RTPRIO " << limit
            << ": the bench runs at normal priority and timed steps may come a few ms late "
               "under load.\n  Allow it with the line \"@dialout - rtprio 50\" in "
               "/etc/security/limits.d/zelk-lite.conf, then log in again.\n";
    }

    out << "\nSettings files (the ZELK_* variables win over them):\n";
    for (const QString& file : CBenchConfig::DefaultFiles()) {
        out << "  " << file << (QFileInfo::exists(file) ? "" : " (none)") << "\n";
    }
    for (const QString& line : config.Notes()) {
        out << "  " << line << "\n";
    }

    if (problems.isEmpty()) {
        out << "\nEvery device the bench opens at start is there and open to you.\n";
        return 0;
    }
    out << "\nNot ready: " << problems.join(QStringLiteral(", ")) << ".\n";
    return 1;
}
