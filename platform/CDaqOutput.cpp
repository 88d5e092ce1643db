#include "platform/CDaqOutput.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include "platform/CComediDevice.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"
#include "platform/DeviceAccess.h"
#include "platform/MonotonicTime.h"

namespace {

// Every card opened and every port write with its CLOCK_MONOTONIC time, whether or not
// a card took it: QT_LOGGING_RULES="zelk.daq.debug=true".
Q_LOGGING_CATEGORY(lcDaq, "zelk.daq", QtInfoMsg)

// Line 0 first, as the valve texts.
QString LineText(std::uint8_t bits) {
    QString shown(8, u'0');
    for (int b = 0; b < 8; ++b) {
        if ((bits >> b) & 1) {
            shown[b] = u'1';
        }
    }
    return shown;
}

DeviceAccess::Hints DaqHints() {
    return {
        .missing = QStringLiteral("No such device: load and configure the card's comedi "
                                  "driver (comedi_config), or type Sim1 in DEVICE ID for the "
                                  "simulated card."),
        .group = QStringLiteral("iocard"),
        .busy = QStringLiteral("In use by another program."),
        .wrongKind = QStringLiteral("Not a comedi device."),
    };
}

}  // namespace

CDaqOutput::CDaqOutput(NoteHandler handler) : onNote(std::move(handler)) {}
CDaqOutput::~CDaqOutput() = default;

bool CDaqOutput::IsSimulated(const QString& device) {
    return device.startsWith(QStringLiteral("Sim")) || qgetenv(kSimVariable) == "1";
}

QString CDaqOutput::ComediPath(const QString& device) {
    if (!device.startsWith(QStringLiteral("Dev"))) {
        return {};
    }
    const QString digits = device.mid(3);
    bool ok = false;
    const int n = digits.toInt(&ok);
    // comedi has at most 256 device files.
    for (const QChar c : digits) {
        ok = ok && c >= u'0' && c <= u'9';
    }
    if (!ok || n < 1 || n > 256) {
        return {};
    }
    return QStringLiteral("/dev/comedi%1").arg(n - 1);
}

const CSimulatedDevice* CDaqOutput::Simulated(const QString& device) const {
    const auto it = simulated.find(device);
    return it == simulated.end() ? nullptr : it->second.get();
}

CSimulatedDevice& CDaqOutput::SimulatedCard(const QString& device) {
    std::unique_ptr<CSimulatedDevice>& card = simulated[device];
    if (!card) {
        // The first card opens the log; the cards after it share it.
        if (simulated.size() == 1) {
            simulatedLog = CSimulatedDevice::OpenLog();
        }
        card = std::make_unique<CSimulatedDevice>(device, simulatedLog);
    }
    if (onNote) {
        onNote(device + QStringLiteral(": the simulated card"));
    }
    return *card;
}

std::unique_ptr<CComediDevice> CDaqOutput::OpenComedi(const QString& device) {
    const QString path = ComediPath(device);
    int error = 0;
    QString words = QStringLiteral("not a device name of the form DevN");
    if (!path.isEmpty()) {
        if (std::unique_ptr<CComediDevice> opened = CComediDevice::Open(path, &error, &words)) {
            if (onNote) {
                onNote(QStringLiteral("%1 → %2: %3").arg(device, path, opened->Description()));
            }
            return opened;
        }
    }
    const auto explain = [&](const QString& name) {
        if (path.isEmpty()) {
            return DeviceAccess::Explain(u'"' + name + u'"', {}, words, DeviceAccess::Cause::Other,
                                         {}) +
                   QStringLiteral(
                       " Type Dev1 for comedi's first card, or Sim1 for the "
                       "simulated one. Valve writes go nowhere.");
        }
        const DeviceAccess::Cause cause =
            error != 0 ? DeviceAccess::CauseOf(error) : DeviceAccess::Cause::WrongKind;
        return DeviceAccess::Explain(name, path, words, cause, DaqHints()) +
               QStringLiteral(" Valve writes go nowhere.");
    };
    if (onNote) {
        onNote(explain(device));
    }
    // Once per name: the panel goes on working without the card, and the maintainer
    // finds out why the valves do not move. The name is typed by the operator:
    // percent-encoded, it cannot upset the terminal.
    if (!warned.contains(device)) {
        warned.insert(device);
        qWarning("DAQ device %s",
                 qPrintable(explain(QString::fromLatin1(device.toUtf8().toPercentEncoding(" ")))));
    }
    return nullptr;
}

int CDaqOutput::Open(const QString& device) {
    // The card open before lets go first, as with RUN on the same comedi card: it is
    // opened afresh, and says again what it is.
    Close();
    open = true;
    if (IsSimulated(device)) {
        CSimulatedDevice& opened = SimulatedCard(device);
        sim = &opened;
        card = &opened;
    } else {
        comediCard = OpenComedi(device);
        card = comediCard.get();
        held = &comediLines[device];
    }
    int code = card != nullptr ? kOk : kNoDevice;
    for (int p = 0; p < 4 && card != nullptr; ++p) {
        // A port the card lacks is still written to, and refused there, like any other.
        if (!card->ConfigurePort(p)) {
            code = kNoDevice;
        }
    }
    qCDebug(lcDaq).noquote().nospace()
        << "opened " << device << (code == kOk ? "" : " (no card, or not all four ports)");
    return code;
}

int CDaqOutput::WritePort(int port, std::uint8_t bits) {
    int code = kOk;
    if (!open) {
        code = kNotOpen;
    } else if (port < 0 || port > 3) {
        code = kBadPort;
    } else if (card == nullptr || !card->WritePort(port, bits)) {
        code = kNoDevice;
    } else if (held != nullptr) {
        (*held)[port] = bits;
    }
    qCDebug(lcDaq).noquote().nospace()
        << "t_ns=" << MonotonicTime::NowNs() << " port " << port << " lines " << LineText(bits)
        << (code == kOk ? QString() : QStringLiteral(" not written (code %1)").arg(code));
    return code;
}

std::uint8_t CDaqOutput::ReadPort(int port) const {
    if (!open || port < 0 || port > 3) {
        return 0;
    }
    return sim != nullptr ? sim->Port(port) : (*held)[port];
}

void CDaqOutput::Close() {
    comediCard.reset();
    card = nullptr;
    sim = nullptr;
    held = nullptr;
    open = false;
}
