#include "hub/CBenchHub.h"

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "platform/CDaqOutput.h"
#include "platform/CPpdevPort.h"
#include "serial/SerialLink.h"

CBenchHub::CBenchHub(CControlTexts& texts, CActionList& rows, CDriverOwner& window)
    : m_controls(texts), m_rows(rows), m_window(window), m_valve(std::make_unique<CDaqOutput>()) {
    // Each link hands its lines to its own driver (from the driver's Init), and its loss
    // to the hub; there is no routing by port number.
    m_uvPort.setLostHandler([this](const QString&) { OnLinkLost(ControlId::UvCom); });
    m_pressPort.setLostHandler([this](const QString&) { OnLinkLost(ControlId::PressCom); });
}

CBenchHub::~CBenchHub() {
    Shutdown();
}

void CBenchHub::StartBench() {
    m_bench.Start();
    if (m_bench.SchedulingNote().contains(u"refused")) {
        qInfo("%s", qPrintable(m_bench.SchedulingNote()));
    }
    Post([](CBenchHub& h) { h.m_runner.Attach(&h.m_bench.Timers()); });
}

void CBenchHub::InitFootSwitch() {
    Post([](CBenchHub& h) {
        h.m_foot.InitFootSwitch(&h.m_window, &h.m_bench.Timers(), CPpdevPort::Lpt1(),
                                {.autoExpose = [&h] { h.m_uv.AutoExpose(); },
                                 .toggleShutter = [&h] { h.m_uv.ToggleShutter(); },
                                 .actionRun = [&h] { h.ActionRun(); },
                                 .runActive = [&h] { return h.IsRunActive(); }});
    });
}

void CBenchHub::InitMasks() {
    // Filled from the window (LOAD, ADD MASK, Replace) and only read by the runner, so
    // it is ready before the window takes its first click.
    m_dmd.Init(&m_window);
}

void CBenchHub::OpenSerialPorts() {
    Post([](CBenchHub& h) {
        h.m_controls.SetText(
            ControlId::UvCom,
            SerialLink::OpenAtStartup(h.m_uvPortSettings, h.m_uvPort,
                                      [&h](CComPortUI& s) { h.m_uv.SetPortDefaults(s); }));
        h.m_controls.SetText(
            ControlId::PressCom,
            SerialLink::OpenAtStartup(h.m_pressPortSettings, h.m_pressPort,
                                      [&h](CComPortUI& s) { h.m_press.SetPortDefaults(s); }));
    });
}

void CBenchHub::InitLamp() {
    Post([](CBenchHub& h) {
        h.m_uv.SetTimers(h.m_bench.Timers());
        h.m_uv.Init(&h.m_window, &h.m_uvPort);
        h.m_controls.SetText(ControlId::UvIntensity, QStringLiteral("0"));
        h.m_controls.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
    });
}

void CBenchHub::InitPressure() {
    Post([](CBenchHub& h) {
        h.m_press.SetTimers(h.m_bench.Timers());
        h.m_press.Init(&h.m_window, &h.m_pressPort);
    });
}

void CBenchHub::AttachValves() {
    Post([](CBenchHub& h) { h.m_valve.Attach(&h.m_window); });
}

void CBenchHub::Shutdown() {
    if (shutDown) {
        return;
    }
    shutDown = true;
    // Within 800 ms of start-up the pressure driver's first query is still armed, and
    // the lamp's poll may be; both go before their links.
    Call([](CBenchHub& h) {
        h.m_foot.Stop();
        h.m_runner.Shutdown();
        h.m_valve.CloseDevice();
        h.m_press.CancelTimer();
        h.m_pressPort.Release();
        h.m_uv.CancelTimers();
        h.m_uvPort.Release();
    });
    m_bench.Stop();
}

void CBenchHub::Post(Request request) {
    m_bench.Post([this, request = std::move(request)] { request(*this); });
}

void CBenchHub::Call(const Request& request) {
    m_bench.Call([this, &request] { request(*this); });
}

void CBenchHub::ActionRun() {
    m_runner.NotePress();
    Post([](CBenchHub& h) { h.m_runner.OnActionRun(); });
}

int CBenchHub::ShowMask(const QString& path) {
    const int shown = m_dmd.ShowMask(path);
    if (shown == 1 && m_projector != nullptr) {
        m_projector->ShowMask(path);
    }
    return shown;
}

void CBenchHub::RowExecuted(int row) {
    if (m_follower) {
        m_follower(row);
    }
}

void CBenchHub::RunStopped() {
    if (m_projector != nullptr) {
        m_projector->Blank();
    }
    if (m_follower) {
        m_follower(-1);
    }
}

CComPortUI& CBenchHub::PortSettings(int link) {
    return link == ControlId::UvCom ? m_uvPortSettings : m_pressPortSettings;
}

CgtComPort& CBenchHub::Port(int link) {
    return link == ControlId::UvCom ? m_uvPort : m_pressPort;
}

void CBenchHub::ReopenLink(int link, const CComPortUI& chosen) {
    CComPortUI& settings = PortSettings(link);
    settings = chosen;
    m_controls.SetText(link, SerialLink::Reopen(settings, Port(link)));
}

void CBenchHub::OnLinkLost(int link) {
    m_controls.SetText(link, SerialLink::Lose(PortSettings(link)));
}
