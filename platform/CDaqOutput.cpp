#include "platform/CDaqOutput.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include "platform/CComediDevice.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"
#include "platform/DeviceAccess.h"
#include "platform/MonotonicTime.h"

namespace {

// Every channel made and every port write with its CLOCK_MONOTONIC time, whether or not
// a card took it: QT_LOGGING_RULES="zelk.daq.debug=true".
Q_LOGGING_CATEGORY(lcDaq, "zelk.daq", QtInfoMsg)

// "Dev1/port0" into "Dev1" and 0; false when the name does not end in "/port" and a
// digit 0 to 3.
bool SplitLines(const QString& lines, QString* device, int* port) {
    static const QString kPort = QStringLiteral("/port");
    const qsizetype at = lines.lastIndexOf(kPort);
    if (at < 0 || at + kPort.size() + 1 != lines.size()) {
        return false;
    }
    const QChar digit = lines.back();
    if (digit < u'0' || digit > u'3') {
        return false;
    }
    *device = lines.left(at);
    *port = digit.unicode() - u'0';
    return true;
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

std::shared_ptr<CDioDevice> CDaqOutput::CardFor(const QString& device) {
    const auto note = [this, &device](const QString& text) {
        notes[device] = text;
        if (onNote) {
            onNote(text);
        }
    };
    if (IsSimulated(device)) {
        std::shared_ptr<CSimulatedDevice>& sim = simulated[device];
        if (!sim) {
            // The first card opens the log; the cards after it share it.
            if (simulated.size() == 1) {
                simulatedLog = CSimulatedDevice::OpenLog();
            }
            sim = std::make_shared<CSimulatedDevice>(device, simulatedLog);
        }
        note(device + QStringLiteral(": the simulated card"));
        return sim;
    }
    if (std::shared_ptr<CDioDevice> open = comedi[device].lock()) {
        note(notes[device]);
        return open;
    }
    const QString path = ComediPath(device);
    int error = 0;
    QString words = QStringLiteral("not a device name of the form DevN");
    if (!path.isEmpty()) {
        if (std::unique_ptr<CComediDevice> opened = CComediDevice::Open(path, &error, &words)) {
            note(QStringLiteral("%1 → %2: %3").arg(device, path, opened->Description()));
            std::shared_ptr<CDioDevice> card = std::move(opened);
            comedi[device] = card;
            return card;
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
    note(explain(device));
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

CDaqOutput::CardPort* CDaqOutput::Ready(Task task, int* code) {
    const auto it = tasks.find(task);
    if (it == tasks.end()) {
        *code = kNoTask;
        return nullptr;
    }
    CardPort& target = it->second;
    if (target.port < 0) {
        *code = kNoChannel;
        return nullptr;
    }
    if (!target.card) {
        *code = kNoDevice;
        return nullptr;
    }
    *code = kOk;
    return &target;
}

int CDaqOutput::CreateTask(Task* task) {
    *task = nextTask++;
    tasks[*task] = CardPort{};
    return kOk;
}

int CDaqOutput::CreateDOChan(Task task, const QString& lines) {
    const auto it = tasks.find(task);
    if (it == tasks.end()) {
        return kNoTask;
    }
    CardPort& target = it->second;
    if (target.port >= 0) {
        return kNoChannel;
    }
    QString device;
    int port = -1;
    if (!SplitLines(lines, &device, &port)) {
        return kBadLines;
    }
    // The port is the task's from here even when the card is missing: a second channel
    // is refused the same way whether or not the card answered.
    target.port = port;
    target.card = CardFor(device);
    const int code = target.card && target.card->ConfigurePort(port) ? kOk : kNoDevice;
    qCDebug(lcDaq).noquote().nospace()
        << "task " << task << " drives " << lines << (code == kOk ? "" : " (no card)");
    return code;
}

// Nothing to start: a write goes to the port at once.
int CDaqOutput::StartTask(Task task) {
    int code = kOk;
    Ready(task, &code);
    return code;
}

int CDaqOutput::WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) {
    int code = kOk;
    CardPort* target = Ready(task, &code);
    std::uint8_t bits = 0;
    char shown[9] = {};  // line 0 first, as the valve texts
    for (int b = 0; b < 8; ++b) {
        bits |= static_cast<std::uint8_t>((lines[b] != 0 ? 1 : 0) << b);
        shown[b] = lines[b] != 0 ? '1' : '0';
    }
    if (target != nullptr && !target->card->WritePort(target->port, bits)) {
        code = kNoDevice;
    }
    qCDebug(lcDaq).noquote().nospace()
        << "t_ns=" << MonotonicTime::NowNs() << " task " << task << " lines " << shown
        << (code == kOk ? QString() : QStringLiteral(" not written (code %1)").arg(code));
    return code;
}

// Nothing to stop: every write has reached the port by the time it returns.
int CDaqOutput::StopTask(Task task) {
    return StartTask(task);
}

int CDaqOutput::ClearTask(Task task) {
    return tasks.erase(task) == 1 ? kOk : kNoTask;
}
