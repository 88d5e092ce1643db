/*
 * Checks the devices the window would use and writes the findings as plain text, section by
 * section, ending in an exit status of 0 or 1. Run drives it all: Problem turns one device node
 * into a hint, or an empty string when it is ready, with NotOpen and SerialProblem wording the
 * permission and open failures. Failures that count are gathered by name in one list, and that
 * list alone decides the last line and the status. The serial ports are judged before any is
 * printed, because the hint for one port depends on the state of the others.
 */
#include "app/CBenchCheck.h"

#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <array>
#include <cstring>

#include "guard/CShutterGuard.h"
#include "platform/CBenchConfig.h"
#include "platform/CDaqOutput.h"
#include "platform/CDeviceProbe.h"
#include "platform/CPpdevPort.h"
#include "platform/DeviceAccess.h"
#include "remote/CRemoteServer.h"
#include "remote/CRemoteToken.h"
#include "serial/CgtComPort.h"

namespace {

// The groups that give the bench's devices, and what each is for.
const QList<std::pair<QString, QString>> kGroups = {
    {QStringLiteral("dialout"), QStringLiteral("serial ports")},
    {QStringLiteral("lp"), QStringLiteral("parallel port")},
    {QStringLiteral("iocard"), QStringLiteral("comedi DAQ cards")}};

// The ports the window's start-up scan tries, from the top down.
constexpr int kHighestPort = 10;

// The priority the bench thread asks for.
constexpr int kBenchPriority = 50;

// A negative width pads on the right, so the columns line up at 6, 20 and 34 characters. Longer
// text is not cut; it pushes the rest of its row to the right.
QString Row(const QString& name, const QString& role, const QString& device, const QString& state) {
    return QStringLiteral("  %1 %2 %3 %4").arg(name, -6).arg(role, -20).arg(device, -34).arg(state);
}

// The group that usually owns each kind of the bench's devices.
QString UsualGroup(const QString& kind) {
    // The kinds are the short words Problem is called with. Whatever is neither "parallel" nor
    // "card", so "port" too, falls to dialout.
    if (kind == u"parallel") {
        return QStringLiteral("lp");
    }
    return kind == u"card" ? QStringLiteral("iocard") : QStringLiteral("dialout");
}

// The udev rules shipped as an example, where this program's package put them.
QString ExampleRules() {
    // Looked for relative to the running program first, so an install under another prefix finds
    // its own copy: a program in /opt/x/bin gives /opt/x/share/doc and so on. When nothing is
    // there, the usual system path is named without being tested.
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/doc/zelk-lite/examples/60-zelk-lite.rules"));
    return QFileInfo::exists(installed)
               ? installed
               : QStringLiteral("/usr/share/doc/zelk-lite/examples/60-zelk-lite.rules");
}

// The hint for a device this user may not read and write: the group to join when the
// device's mode lets its group in, else a udev rule that gives it such a group.
QString NotOpen(const QString& path, const CDeviceProbe::Node& node, const QString& kind) {
    // The mode is written in octal and padded to four digits, as ls and chmod users know it: 432
    // becomes "660" and then "0660".
    const QString bits =
        QStringLiteral("mode %1, owner %2, group %3")
            .arg(QString::number(node.mode, 8).rightJustified(4, u'0'), node.owner, node.group);
    // Three answers follow, from the least to the most usual: no group can help, the user is in
    // the right group already, or joining the group is the cure. The first has to be settled
    // before the others, since both of them name the group.
    const QString group = DeviceAccess::GroupWithAccess(path);
    if (group.isEmpty()) {
        // Joining a group its mode shuts out would change nothing; root's group is no
        // operator's to join.
        return QStringLiteral(
                   "not open to you, and it has no group an operator can join for it (%1): "
                   "give it one with a udev rule, GROUP=\"%2\", MODE=\"0660\" as in %3, then "
                   "join that group")
            .arg(bits, UsualGroup(kind), ExampleRules());
    }
    // Telling a member to join again would lead nowhere, so this case shows only the mode and the
    // owners and leaves the cause open.
    if (CDeviceProbe::Groups().contains(group)) {
        return QStringLiteral(
                   "not open to you, though you are in its group %1, which may read and write "
                   "it (%2)")
            .arg(group, bits);
    }
    return QStringLiteral(
               "not open to you: it belongs to the group %1; sudo adduser %2 %1, then log in "
               "again")
        .arg(group, CDeviceProbe::UserName());
}

// A serial port's open as the window's link would meet it; "" when it opens as a tty.
QString SerialProblem(int error) {
    // The error is an errno value, with 0 for a port that opened. An empty result is what Problem
    // and its callers take as "ready".
    if (error == 0) {
        return {};
    }
    // The system's own words go into every hint below, so that an unusual error can still be
    // looked up.
    const QString words = DeviceAccess::SystemWords(error);
    switch (DeviceAccess::CauseOf(error)) {
        case DeviceAccess::Cause::Missing:
            // A /dev/ttyS file with no UART behind it.
            return QStringLiteral("missing (%1): no hardware behind the device").arg(words);
        case DeviceAccess::Cause::Permission:
            return QStringLiteral("not open to you (%1)").arg(words);
        case DeviceAccess::Cause::Busy:
            return QStringLiteral("in use by another program (%1)").arg(words);
        case DeviceAccess::Cause::WrongKind:
            return QStringLiteral("not a serial port (%1)").arg(words);
        case DeviceAccess::Cause::Other:
            break;
    }
    // Reached only through Cause::Other, which breaks out of the switch. The cases are listed one
    // by one without a default, so a compiler can warn when a new cause is not handled.
    return QStringLiteral("does not open (%1)").arg(words);
}

// Adds the target to a path that has one, so a row shows both the name that was configured and the
// device behind it.
QString Shown(const QString& path) {
    const CDeviceProbe::Node node = CDeviceProbe::Probe(path);
    if (node.target.isEmpty()) {
        return path;
    }
    return path + QStringLiteral(" -> ") + node.target;
}

}  // namespace

// Keeps a reference to the configuration and not a copy: the caller's object must live as long as
// this one.
CBenchCheck::CBenchCheck(const CBenchConfig& c, QStringList a) : config(c), applied(std::move(a)) {}

// Gives "KEY from FILE" for a key a settings file set, the bare key for one found only in the
// environment, and an empty string for a default. The applied keys are tested first; otherwise a
// key that is also in the environment would be shown without its file.
QString CBenchCheck::Origin(const QString& key) const {
    if (applied.contains(key)) {
        return QStringLiteral("%1 from %2").arg(key, config.Origin(key));
    }
    // This is true for a variable that is set to nothing as well, which matters here: an empty
    // value is a choice that hides a port, and its origin is shown too.
    if (qEnvironmentVariableIsSet(key.toLatin1().constData())) {
        return key;
    }
    return {};
}

// The tests run from the cheapest to the one that touches the device. Each relies on those before
// it: the major number means something only for a character device, and the serial open at the end
// is tried only on a node that looks like a tty and may be read and written.
QString CBenchCheck::Problem(const QString& path, const QString& kind) const {
    const CDeviceProbe::Node node = CDeviceProbe::Probe(path);
    if (!node.exists) {
        if (kind == u"parallel") {
            return QStringLiteral("missing (%1): %2").arg(node.error, CPpdevPort::MissingHint());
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
    // The driver is told by its major number and not by the file's name, so a link or a renamed
    // node is judged by what it leads to.
    if (kind == u"parallel" && node.major != CDeviceProbe::kPpdevMajor) {
        return QStringLiteral("not a parallel port (ppdev) device");
    }
    if (kind == u"card" && node.major != CDeviceProbe::kComediMajor) {
        return QStringLiteral("not a comedi device");
    }
    // Every tty is filed under the tty class, whatever drives it; a device of another
    // class (a watchdog among them, which an open arms) is judged without opening it.
    if (kind == u"port" && !node.deviceClass.isEmpty() && node.deviceClass != u"tty") {
        return QStringLiteral("not a serial port: a %1 device").arg(node.deviceClass);
    }
    // Asked after the kind of device is settled, so nobody is told to join a group for a node that
    // would be the wrong device anyway.
    if (!node.readWrite) {
        return NotOpen(path, node, kind);
    }
    // Only serial ports are opened here, as being busy or having no hardware behind them shows
    // only then. Cards and parallel ports count as ready once their node passes the tests above.
    if (kind == u"port") {
        return SerialProblem(CDeviceProbe::SerialOpenError(path));
    }
    return {};
}

int CBenchCheck::Run(QTextStream& out) const {
    QStringList problems;
    // Adds the device's name to the problems as a side effect of wording its state, so calling it
    // is what makes a device count towards the exit status. The COM rows don't use it, because
    // only COM3 and COM4 may count.
    const auto note = [&problems](const QString& what, const QString& problem) {
        if (!problem.isEmpty()) {
            problems << what;
        }
        return problem.isEmpty() ? QStringLiteral("present, open to you") : problem;
    };

    out << "ZELK Lite " << ZELK_VERSION << ": the bench as the window would open it\n\n";

    out << "Serial ports: the lamp on COM4, the pressure controller on COM3; where its own is "
           "missing, a link takes the first of COM10 down to COM1 that opens.\n";
    // Judged before any is shown: the two links' hints name what the other ports hold.
    struct Port {
        QString path;
        QString problem;
        QString real;
    };
    // One element more than there are ports, so that COMn sits at index n. Element 0 stays empty
    // and no loop visits it.
    std::array<Port, kHighestPort + 1> ports;
    for (int n = 1; n <= kHighestPort; ++n) {
        Port& port = ports[static_cast<std::size_t>(n)];
        port.path = CgtComPort::DevicePathOf(n);
        // A port hidden by an empty variable keeps its path, problem and real path empty.
        if (!port.path.isEmpty()) {
            port.problem = Problem(port.path, QStringLiteral("port"));
            // The path with its links resolved, so two names for one device compare equal. It is
            // empty when the file does not exist, which is why the comparison of COM3 with COM4
            // further down asks for a path that is not empty: two missing ports are not one
            // device.
            port.real = QFileInfo(port.path).canonicalFilePath();
        }
    }
    const auto at = [&ports](int n) -> const Port& { return ports[static_cast<std::size_t>(n)]; };
    // Both tests are needed: a hidden port has no problem text either and would pass for a ready
    // one.
    const auto ready = [&at](int n) { return !at(n).path.isEmpty() && at(n).problem.isEmpty(); };
    // The window opens the lamp's link first; a link whose own port fails takes the first of
    // COM10 down to COM1 that opens, but not a device the other link already holds.
    const auto takes = [&](int own, const QString& held) {
        // With COM4 missing and COM7 and COM2 ready, the lamp starts at 10 and stops at 7. The
        // pressure controller, with COM3 missing too, starts at 10, passes over COM7 as held and
        // gets 2. A result of 0 means that no port is left.
        for (int n = ready(own) ? own : kHighestPort; n >= 1; --n) {
            if (ready(n) && at(n).real != held) {
                return n;
            }
        }
        return 0;
    };
    const int lampTakes = takes(4, {});
    // Worked out after the lamp's, whose device it must leave alone. When the lamp found nothing,
    // the held path is empty and rules out no ready port.
    const int pressureTakes = takes(3, lampTakes != 0 ? at(lampTakes).real : QString());
    const auto scanHint = [&](int own, const QString& role) {
        const int n = own == 4 ? lampTakes : pressureTakes;
        const QString pick =
            n == 0 ? QStringLiteral("none opens here")
                   : QStringLiteral("here COM%1, %2%3")
                         .arg(n)
                         .arg(at(n).path)
                         .arg(n == 3 ? QStringLiteral(", the pressure controller's own port")
                                     : QString());
        return QStringLiteral(
                   "; the %1's link then takes the first of COM%2 down to COM1 that opens (%3): "
                   "choose its port with COM in the window, or set ZELK_COM%4 to its device")
            .arg(role)
            .arg(kHighestPort)
            .arg(pick)
            .arg(own);
    };
    // The window opens one device for one link only; the second link would meet it held.
    const bool oneDevice = !at(3).real.isEmpty() && at(3).real == at(4).real;
    // Each port gets a row, but only the two with a role can add to the problems. A spare port
    // that is missing or closed is shown and nothing more.
    for (int n = 1; n <= kHighestPort; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString role = n == 4   ? QStringLiteral("lamp")
                             : n == 3 ? QStringLiteral("pressure controller")
                                      : QString();
        const Port& port = at(n);
        const QString origin = Origin(QStringLiteral("ZELK_COM%1").arg(n));
        const QString from = origin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(origin);
        QString state = port.path.isEmpty()      ? QStringLiteral("set but empty")
                        : port.problem.isEmpty() ? QStringLiteral("present, open to you")
                                                 : port.problem;
        state += from;
        if (!role.isEmpty()) {
            const bool fails = port.path.isEmpty() || !port.problem.isEmpty();
            if (fails) {
                problems << QStringLiteral("%1 (%2)").arg(name, role);
            }
            // This looks at the opening word of the hint, so the texts in Problem and
            // SerialProblem for an absent device must go on starting with "missing". A port that
            // is busy or closed to the user gets no scan hint, as its own text already names the
            // obstacle.
            if (port.path.isEmpty() || port.problem.startsWith(u"missing")) {
                state += scanHint(n, role);
            } else if (oneDevice && !fails) {
                // Replaces the state instead of adding to it, so the origin has to be put on
                // again. 7 - n names the partner: COM3 for row 4, COM4 for row 3.
                state = QStringLiteral(
                            "the same device as COM%1: one device, one link; set ZELK_COM3 or "
                            "ZELK_COM4 to the other instrument's port")
                            .arg(7 - n) +
                        from;
            }
        }
        out << Row(name, role, port.path.isEmpty() ? QStringLiteral("hidden") : Shown(port.path),
                   state)
            << "\n";
    }
    // Added once after the loop, since the fault belongs to the pair; inside the loop both rows
    // would add it.
    if (oneDevice) {
        problems << QStringLiteral("COM3 and COM4 on one device");
    }
    // The entries are links to device nodes, which QDir lists only when System is among the
    // filters.
    const QFileInfoList adapters =
        QDir(QStringLiteral("/dev/serial/by-id")).entryInfoList(QDir::System | QDir::Files);
    out << "\nUSB serial adapters (/dev/serial/by-id, for ZELK_COMn):"
        << (adapters.isEmpty() ? " none" : "") << "\n";
    for (const QFileInfo& adapter : adapters) {
        out << "  " << adapter.fileName() << " -> " << adapter.canonicalFilePath() << "\n";
    }

    out << "\nDAQ card: the valves on Dev1 at start (DEVICE ID and RUN choose another).\n";
    const QString card = QStringLiteral("Dev1");
    // A simulated card has no node to look at, so it is reported as ok and can't make the bench
    // "not ready".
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
    // The pattern keeps whole cards such as comedi0 and drops nodes with more after the number,
    // such as comedi0_subd0.
    const QStringList cards = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("comedi*")}, QDir::System)
                                  .filter(QRegularExpression(QStringLiteral("^comedi[0-9]+$")));
    out << "comedi cards:" << (cards.isEmpty() ? " none" : "") << "\n";
    for (const QString& file : cards) {
        const QString path = QStringLiteral("/dev/") + file;
        // The names count from 1 and the nodes from 0: "comedi0" without its first six letters is
        // 0, shown as Dev1.
        out << "  " << path << " (Dev" << file.mid(6).toInt() + 1 << ")";
        // Asks Problem directly and not through note: this list is for information, and a fault on
        // a card that isn't Dev1 must not change the exit status.
        if (const QString problem = Problem(path, QStringLiteral("card")); !problem.isEmpty()) {
            out << ": " << problem << "\n";
            continue;
        }
        QString why;
        const QStringList subdevices = CDeviceProbe::ComediSubdevices(path, &why);
        // The reason is printed only when the list came back empty; otherwise the line ends here
        // and the subdevices follow below it.
        out << (subdevices.isEmpty() ? ": " + why : QString()) << "\n";
        for (const QString& line : subdevices) {
            out << "    " << line << "\n";
        }
    }

    out << "\nFoot switch:\n";
    const std::unique_ptr<CPpdevPort> lpt = CPpdevPort::Lpt1();
    const QString lptOrigin = Origin(QStringLiteral("ZELK_LPT1"));
    // No port object means the foot switch was turned off by an empty variable. That is a valid
    // bench, so nothing is added to the problems.
    if (!lpt) {
        out << Row(QStringLiteral("LPT1"), QStringLiteral("foot switch"), QStringLiteral("none"),
                   QStringLiteral("no foot switch on this bench (%1 is set but empty)")
                       .arg(lptOrigin))
            << "\n";
    } else {
        const QString path = lpt->DevicePath();
        out << Row(QStringLiteral("LPT1"), QStringLiteral("foot switch"), Shown(path),
                   note(QStringLiteral("LPT1"), Problem(path, QStringLiteral("parallel"))) +
                       (lptOrigin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lptOrigin)))
            << "\n";
    }

    // Without its guard the program still runs, but a kill -9 or a crash then leaves the
    // shutter as it was.
    out << "\nShutter guard (closes the shutter when the program dies):\n";
    const QString guard = CShutterGuard::Program();
    const QByteArray guardPath = QFile::encodeName(guard);
    QString guardState = QStringLiteral("present, executable");
    // The order of the three tests matters. A folder usually has its execute bit set and would
    // pass the last one, so the test for a plain file comes before it. errno is read straight
    // after each failed access, before another call can change it.
    if (::access(guardPath.constData(), F_OK) != 0) {
        guardState = QStringLiteral("missing (%1): reinstall zelk-lite")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!QFileInfo(guard).isFile()) {
        guardState = QStringLiteral("not a program file");
    } else if (::access(guardPath.constData(), X_OK) != 0) {
        guardState =
            QStringLiteral("not executable (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The state text doubles as the flag here, so this literal must stay the same as the one
    // guardState starts with.
    if (guardState != u"present, executable") {
        problems << QStringLiteral("the shutter guard");
    }
    out << "  " << guard << ": " << guardState << "\n";

    const QStringList groups = CDeviceProbe::Groups();
    out << "\nUser " << CDeviceProbe::UserName() << ", in the groups " << groups.join(u' ') << "\n";
    // A group that doesn't exist is told apart from one the user is not in, since joining can help
    // only with the second.
    for (const auto& [group, what] : kGroups) {
        out << "  " << QStringLiteral("%1 (%2): ").arg(group, what)
            << (groups.contains(group)             ? "yes"
                : CDeviceProbe::GroupExists(group) ? "no"
                                                   : "no such group on this system")
            << "\n";
    }

    out << "\nReal-time priority for the bench thread (SCHED_FIFO " << kBenchPriority << "):\n";
    const long limit = CDeviceProbe::RealtimeLimit();
    // Asks for no more than the limit allows: a limit of 20 asks for 20, and 99 asks for 50. With
    // 0 or less the full 50 is tried, so that the refusal and its reason show up.
    const int priority =
        limit > 0 && limit < kBenchPriority ? static_cast<int>(limit) : kBenchPriority;
    QString why;
    // The outcome is only reported. A refusal slows timed steps but keeps no device from opening,
    // so it stays out of the problems.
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
    // What the configuration has to say about its own files is printed as it stands and doesn't
    // affect the status.
    for (const QString& line : config.Notes()) {
        out << "  " << line << "\n";
    }

    // Remote control is no device: a refused ZELK_REMOTE leaves the bench ready, and
    // says so here as at the start.
    out << "\nRemote control (SiLA 2):\n";
    QString refusal;
    if (const std::optional<CRemoteServer::Options> remote =
            CRemoteServer::FromEnvironment(&refusal)) {
        out << "  on, listening on " << QString::fromStdString(remote->host) << ":" << remote->port
            << " with TLS; the token in " << CRemoteToken::TokenPath()
            << (remote->stopRunWhenLost ? "; a run whose client goes away stops\n"
                                        : "; a run whose client goes away goes on\n");
    } else {
        // An empty refusal means that remote control wasn't asked for; any text is the reason why
        // a request was turned down.
        out << "  "
            << (refusal.isEmpty() ? QStringLiteral("off (ZELK_REMOTE is not set)") : refusal)
            << "\n";
    }

    // The list holds every failure that counts, in the order of the report, so the last line can
    // name them without looking at a device again.
    if (problems.isEmpty()) {
        out << "\nEvery device the bench opens at start is there and open to you.\n";
        return 0;
    }
    out << "\nNot ready: " << problems.join(QStringLiteral(", ")) << ".\n";
    return 1;
}
