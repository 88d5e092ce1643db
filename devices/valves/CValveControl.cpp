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
    for (auto& port : state) {
        port.fill(VALVE_OFF);
    }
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
    // The panel is laid out with "O" on every button; from here it shows the image.
    ResetImage();
    actRegisters.fill(kEmptyPattern);
}

void CValveControl::OpenDevice() {
    ready = 0;
    ClearTasks();
    MakeTasks(QStringLiteral("Dev1"));
    for (auto& port : lines) {
        std::fill(std::begin(port), std::end(port), 0);
    }
    device = QStringLiteral("Dev1");
    ShowDevice();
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
        for (int b = 0; b < 8; ++b) {
            Set(p, b, false);
        }
    }
}

void CValveControl::ShowDevice() {
    if (owner == nullptr) {
        return;
    }
    owner->Controls().SetText(ControlId::DeviceId, device);
    owner->Controls().SetSelection(ControlId::ActSelector, 0);
}

void CValveControl::Set(int port, int line, bool on) {
    lines[port][line] = on ? 1 : 0;
    state[port][line] = on ? VALVE_ON : VALVE_OFF;
    const std::uint32_t bit = 1u << (8 * port + line);
    if (on) {
        image.fetch_or(bit);
    } else {
        image.fetch_and(~bit);
    }
    if (owner != nullptr) {
        owner->Controls().SetText(ControlId::kValveButtons[8 * port + line],
                                  on ? QStringLiteral("O") : QStringLiteral("F"));
    }
}

void CValveControl::WritePort(int port) {
    output->WriteDigitalLines(tasks[port], lines[port]);
}

void CValveControl::ToggleValve(int port, int line) {
    if (!IsValve(port, line)) {
        return;
    }
    Set(port, line, state[port][line] != VALVE_ON);
    WritePort(port);
}

void CValveControl::TogglePort(int port) {
    if (!IsValve(port, 0)) {
        return;
    }
    const bool on = state[port][0] != VALVE_ON;
    for (int b = 0; b < 8; ++b) {
        Set(port, b, on);
    }
    WritePort(port);
}

void CValveControl::SetValve(int port, int line, ValveState value) {
    if (!IsValve(port, line) || (value != VALVE_OFF && value != VALVE_ON)) {
        return;
    }
    Set(port, line, value == VALVE_ON);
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
        for (int b = 0; b < 8; ++b) {
            const bool on = c.kind == ValveText::Command::Ports
                                ? ((c.on[p] >> b) & 1) != 0
                                : c.kind == ValveText::Command::AllOn;
            Set(p, b, on);
        }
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
