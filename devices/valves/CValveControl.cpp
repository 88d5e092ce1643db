#include "devices/valves/CValveControl.h"

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/ValveText.h"

namespace {

bool IsValve(int port, int line) {
    return port >= 0 && port < 4 && line >= 0 && line < 8;
}

}  // namespace

CValveControl::CValveControl(std::unique_ptr<CDigitalOutput> o) : output(std::move(o)) {
    actRegisters.fill(kEmptyPattern);
}

CValveControl::~CValveControl() {
    CloseDevice();
}

void CValveControl::Attach(CDriverOwner* newOwner) {
    owner = newOwner;
    Init();
}

void CValveControl::Init() {
    OpenDevice();
    actRegisters.fill(kEmptyPattern);
}

void CValveControl::OpenDevice() {
    ready = 0;
    ClearTasks();
    MakeTasks(QStringLiteral("Dev1"));
    device = QStringLiteral("Dev1");
    ShowDevice();
    // The panel is laid out with "O" on every button; from here it shows the image.
    ResetImage();
    ready = 1;
}

void CValveControl::ChangeDevice(const QString& name) {
    device = name;
    if (ready != 1) {
        return;
    }
    // Cleared without a stop first: the card keeps its lines as they are until the next
    // write, and the new tasks take over at once.
    for (CDigitalOutput::Task& task : tasks) {
        output->ClearTask(task);
        task = 0;
    }
    ready = 0;
    MakeTasks(name);
    ResetImage();
    ShowDevice();
    ready = 1;
}

void CValveControl::CloseDevice() {
    if (offAtClose && ready == 1) {
        for (int p = 0; p < 4; ++p) {
            SetPort(p, 0);
            WritePort(p);
        }
    }
    for (CDigitalOutput::Task& task : tasks) {
        if (task != 0) {
            output->StopTask(task);
            output->ClearTask(task);
            task = 0;
        }
    }
    ready = 0;
}

void CValveControl::ClearTasks() {
    for (CDigitalOutput::Task& task : tasks) {
        if (task != 0) {
            output->ClearTask(task);
            task = 0;
        }
    }
}

void CValveControl::MakeTasks(const QString& name) {
    for (int p = 0; p < 4; ++p) {
        output->CreateTask(&tasks[p]);
        output->CreateDOChan(tasks[p], name + QStringLiteral("/port") + QChar(u'0' + p));
        output->StartTask(tasks[p]);
    }
}

void CValveControl::ResetImage() {
    for (int p = 0; p < 4; ++p) {
        SetPort(p, 0);
    }
}

void CValveControl::ShowDevice() {
    if (owner == nullptr) {
        return;
    }
    owner->Controls().SetText(ControlId::DeviceId, device);
    owner->Controls().SetSelection(ControlId::ActSelector, 0);
}

std::uint8_t CValveControl::PortBits(int port) const {
    return static_cast<std::uint8_t>(image.load() >> (8 * port));
}

void CValveControl::SetPort(int port, std::uint8_t bits) {
    // One store for the whole port, as the card switches it with the write that follows:
    // "<-- VALVE" sees a port either before or after, never half of it.
    const int shift = 8 * port;
    const std::uint32_t others = image.load() & ~(0xFFu << shift);
    image.store(others | static_cast<std::uint32_t>(bits) << shift);
    if (owner == nullptr) {
        return;
    }
    for (int b = 0; b < 8; ++b) {
        owner->Controls().SetText(ControlId::kValveButtons[shift + b],
                                  (bits >> b) & 1 ? QStringLiteral("O") : QStringLiteral("F"));
    }
}

void CValveControl::WritePort(int port) {
    const std::uint8_t bits = PortBits(port);
    std::uint8_t lines[8] = {};
    for (int b = 0; b < 8; ++b) {
        lines[b] = (bits >> b) & 1;
    }
    output->WriteDigitalLines(tasks[port], lines);
}

void CValveControl::ToggleValve(int port, int line) {
    if (!IsValve(port, line)) {
        return;
    }
    SetPort(port, PortBits(port) ^ static_cast<std::uint8_t>(1u << line));
    WritePort(port);
}

void CValveControl::TogglePort(int port) {
    if (!IsValve(port, 0)) {
        return;
    }
    SetPort(port, (PortBits(port) & 1) != 0 ? 0x00 : 0xFF);
    WritePort(port);
}

void CValveControl::SetValve(int port, int line, ValveState value) {
    if (!IsValve(port, line) || (value != VALVE_OFF && value != VALVE_ON)) {
        return;
    }
    const auto bit = static_cast<std::uint8_t>(1u << line);
    const std::uint8_t bits = PortBits(port);
    SetPort(port, value == VALVE_ON ? bits | bit : bits & ~bit);
    WritePort(port);
}

QString CValveControl::GetValveText() const {
    const std::uint32_t on = image.load();
    ValveText::Image ports{};
    for (int p = 0; p < 4; ++p) {
        ports[p] = static_cast<std::uint8_t>(on >> (8 * p));
    }
    return ValveText::Format(ports);
}

void CValveControl::ApplyValveText(const QString& text) {
    const ValveText::Command c = ValveText::Parse(text);
    const int ports = c.kind == ValveText::Command::Ports ? c.ports : 4;
    for (int p = 0; p < ports; ++p) {
        const std::uint8_t all = c.kind == ValveText::Command::AllOn ? 0xFF : 0x00;
        SetPort(p, c.kind == ValveText::Command::Ports ? c.on[p] : all);
        WritePort(p);
    }
}

void CValveControl::RegisterAct(int k, const ValvePattern& values) {
    if (k < 0 || k >= 6) {
        return;
    }
    for (int p = 0; p < 4; ++p) {
        for (int b = 0; b < 8; ++b) {
            const ValveState v = values[p][b];
            actRegisters[k][p][b] = v == VALVE_OFF || v == VALVE_ON ? v : VALVE_NONE;
        }
    }
}

void CValveControl::ApplyAct(int k) {
    if (k < 0 || k >= 6) {
        return;
    }
    for (int p = 0; p < 4; ++p) {
        for (int b = 0; b < 8; ++b) {
            ValveState& entry = actRegisters[k][p][b];
            if (entry == VALVE_NONE) {
                continue;
            }
            entry = entry == VALVE_OFF ? VALVE_ON : VALVE_OFF;
            SetValve(p, b, entry);
        }
    }
}
