#include "platform/CDaqOutput.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include "platform/CComediDevice.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"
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

}  // namespace

CDaqOutput::CDaqOutput() = default;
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
    if (IsSimulated(device)) {
        std::shared_ptr<CSimulatedDevice>& sim = simulated[device];
        if (!sim) {
            // The first card opens the log; the cards after it share it.
            if (simulated.size() == 1) {
                simulatedLog = CSimulatedDevice::OpenLog();
            }
            sim = std::make_shared<CSimulatedDevice>(device, simulatedLog);
        }
        return sim;
    }
    if (std::shared_ptr<CDioDevice> open = comedi[device].lock()) {
        return open;
    }
    const QString path = ComediPath(device);
    QString why = QStringLiteral("not a device name of the form DevN");
    std::shared_ptr<CDioDevice> opened;
    if (!path.isEmpty()) {
        opened = CComediDevice::Open(path, &why);
    }
    if (!opened) {
        // Once per name: the panel goes on working without the card, and the maintainer
        // finds out why the valves do not move.
        if (!warned.contains(device)) {
            warned.insert(device);
            const QString where = path.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(path);
            qWarning("DAQ device \"%s\"%s: %s; valve writes go nowhere",
                     device.toUtf8().toPercentEncoding(" ").constData(), qPrintable(where),
                     qPrintable(why));
        }
        return nullptr;
    }
    comedi[device] = opened;
    return opened;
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
