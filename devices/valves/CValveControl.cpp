#include "devices/valves/CValveControl.h"

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/ValveText.h"

namespace {

bool IsValve(int port, int line) {
    return port >= 0 && port < 4 && line >= 0 && line < 8;
}

// The lines of one port, as a mask over the image.
std::uint32_t PortMask(int port) {
    return 0xFFu << (8 * port);
}

}  // namespace

CValveControl::CValveControl(CDriverOwner& o, std::unique_ptr<CDigitalOutput> out)
    : owner(o), output(std::move(out)) {
    actRegisters.fill(kEmptyPattern);
}

CValveControl::~CValveControl() {
    CloseDevice();
}

void CValveControl::Attach() {
    Init();
}

void CValveControl::Init() {
    OpenDevice();
    actRegisters.fill(kEmptyPattern);
}

void CValveControl::OpenDevice() {
    ready = 0;
    device = QStringLiteral("Dev1");
    output->Open(device);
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
    // The card keeps its lines as they are until the next write.
    ready = 0;
    output->Open(name);
    ResetImage();
    ShowDevice();
    ready = 1;
}

void CValveControl::CloseDevice() {
    if (ready != 1) {
        return;
    }
    if (offAtClose) {
        Switch(kAllPorts, 0);
    }
    output->Close();
    ready = 0;
}

void CValveControl::ResetImage() {
    image.store(0);
    ShowMarks();
}

void CValveControl::ShowDevice() {
    owner.Controls().SetText(ControlId::DeviceId, device);
    owner.Controls().SetSelection(ControlId::ActSelector, 0);
}

void CValveControl::Switch(std::uint32_t ports, std::uint32_t on) {
    // One store for every port the step changes, as the card switches them with the
    // writes that follow: "<-- VALVE" sees the ports either before or after, never half.
    const std::uint32_t now = (image.load() & ~ports) | (on & ports);
    image.store(now);
    // The writes back to back: a VALVE row's four ports switch within microseconds of
    // each other, and the marks wait until the valves have moved.
    for (int p = 0; p < 4; ++p) {
        if (PortBits(ports, p) != 0) {
            output->WritePort(p, PortBits(now, p));
        }
    }
    output->WritesDone();
    ShowMarks();
}

void CValveControl::ShowMarks() {
    owner.Controls().SetValveMarks(image.load());
}

void CValveControl::ToggleValve(int port, int line) {
    if (!IsValve(port, line)) {
        return;
    }
    Switch(PortMask(port), image.load() ^ (1u << (8 * port + line)));
}

void CValveControl::TogglePort(int port) {
    if (!IsValve(port, 0)) {
        return;
    }
    Switch(PortMask(port), (PortBits(image.load(), port) & 1) != 0 ? 0u : ~0u);
}

void CValveControl::SetPort(int port, std::uint8_t bits) {
    if (!IsValve(port, 0)) {
        return;
    }
    Switch(PortMask(port), std::uint32_t(bits) << (8 * port));
}

void CValveControl::SetValve(int port, int line, ValveState value) {
    if (!IsValve(port, line) || (value != VALVE_OFF && value != VALVE_ON)) {
        return;
    }
    const std::uint32_t bit = 1u << (8 * port + line);
    Switch(PortMask(port), value == VALVE_ON ? image.load() | bit : image.load() & ~bit);
}

QString CValveControl::GetValveText() const {
    const std::uint32_t on = image.load();
    ValveText::Image ports{};
    for (int p = 0; p < 4; ++p) {
        ports[p] = PortBits(on, p);
    }
    return ValveText::Format(ports);
}

void CValveControl::ApplyValveText(const QString& text) {
    const ValveText::Command c = ValveText::Parse(text);
    const int ports = c.kind == ValveText::Command::Ports ? c.ports : 4;
    const std::uint8_t all = c.kind == ValveText::Command::AllOn ? 0xFF : 0x00;
    std::uint32_t mask = 0;
    std::uint32_t on = 0;
    for (int p = 0; p < ports; ++p) {
        mask |= PortMask(p);
        on |= std::uint32_t(c.kind == ValveText::Command::Ports ? c.on[p] : all) << (8 * p);
    }
    if (mask != 0) {
        Switch(mask, on);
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
