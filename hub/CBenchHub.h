#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>

#include "devices/pressure/CPressControl.h"
#include "devices/uv/CUVControl.h"
#include "devices/valves/CValveControl.h"
#include "masks/CDMDManager.h"
#include "platform/CBenchThread.h"
#include "sequence/CFootSwitch.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"

class CActionList;
class CControlTexts;
class CDriverOwner;

// The bench side of the program: the bench thread, the two serial links, the lamp,
// pressure and valve drivers, the foot switch, the runner and the mask store. Every
// device command passes through here: a button posts a request, and the request runs on
// the bench thread with the hub, never with the window. The window reaches the bench
// only through Post; the bench reaches the window only through the control texts and
// the window's posted focus and message requests (its CDriverOwner).
class CBenchHub : public CRunnerDevices {
public:
    using Request = std::function<void(CBenchHub& hub)>;

    // texts and rows are shared with the window; window takes focus and message requests
    // from any thread without waiting. No device is touched until the start-up steps.
    CBenchHub(CControlTexts& texts, CActionList& rows, CDriverOwner& window);
    ~CBenchHub() override;
    CBenchHub(const CBenchHub&) = delete;
    CBenchHub& operator=(const CBenchHub&) = delete;

    // Start-up, in the order the window calls them. Each posts its device work, so a
    // missing instrument never holds up the window.
    // The bench thread with its timers; the runner idle, with its step delay and script.
    void StartBench();
    void InitFootSwitch();
    void InitMasks();
    // The lamp first: where its port is missing, its scan may take the pressure
    // controller's, and the pressure link then scans in its turn.
    void OpenSerialPorts();
    void InitLamp();
    void InitPressure();
    void AttachValves();

    // Teardown: the pedal first, so that it cannot start a run once the run is stopped;
    // then the run, so that no step reaches a device that is going away; then the devices
    // in the reverse of their order, each driver before the link it uses; then the
    // thread. Safe to call twice.
    void Shutdown();

    // Runs request on the bench thread, after everything posted before it. Never waits.
    void Post(Request request);
    // Runs request on the bench thread and waits for it: start-up, teardown and tests
    // only, never a button.
    void Call(const Request& request);
    // Asks the bench a question and hands the answer to answer on context's thread (the
    // window), so the window never waits for the bench.
    template <typename Answer>
    void Ask(std::function<Answer(CBenchHub&)> question, QObject* context,
             std::function<void(const Answer&)> answer) {
        Post([question = std::move(question), context, answer = std::move(answer)](CBenchHub& h) {
            QMetaObject::invokeMethod(
                context, [answer, value = question(h)] { answer(value); }, Qt::QueuedConnection);
        });
    }

    // "ACTION RUN", from the window or from the pedal's LIST mode: a press during a run
    // counts at once, even before the request reaches the bench.
    void ActionRun();
    bool IsRunActive() const { return m_runner.IsRunning(); }

    // The link behind a COM button (ControlId::UvCom or ControlId::PressCom): after OK in
    // its settings dialog, the record chosen there and the reopen. Bench thread.
    CComPortUI& PortSettings(int link);
    void ReopenLink(int link, const CComPortUI& chosen);

    // CRunnerDevices: what a sequence row does, on the bench thread.
    int ShowMask(const QString& path) override { return m_dmd.ShowMask(path); }
    void ApplyUVText(const QString& text) override { m_uv.ApplyUVText(text); }
    void ApplyValveText(const QString& text) override { m_valve.ApplyValveText(text); }
    void ApplyPress(const QString& text) override { m_press.ApplyPress(text); }
    int ShutterOpen() override { return m_uv.ShutterOpen(); }
    void SetShutter(int open) override { m_uv.SetShutter(open); }

    // The parts, for requests running on the bench thread.
    CSequenceRunner& Runner() { return m_runner; }
    CFootSwitch& Foot() { return m_foot; }
    CUVControl& Uv() { return m_uv; }
    CPressControl& Press() { return m_press; }
    CValveControl& Valves() { return m_valve; }
    CBenchThread& Thread() { return m_bench; }
    // The mask store: filled from the window, read by the runner; safe from any thread.
    CDMDManager& Masks() { return m_dmd; }

private:
    CgtComPort& Port(int link);
    void OnLinkLost(int link);

    CControlTexts& m_controls;
    CActionList& m_rows;
    CDriverOwner& m_window;
    CBenchThread m_bench;
    // The devices in the order they start; teardown runs in reverse.
    CSequenceRunner m_runner{m_controls, m_rows, *this};
    CFootSwitch m_foot;
    CDMDManager m_dmd;
    CComPortUI m_uvPortSettings;
    CgtComPort m_uvPort;
    CUVControl m_uv;
    CComPortUI m_pressPortSettings;
    CgtComPort m_pressPort;
    CPressControl m_press;
    CValveControl m_valve;
    bool shutDown = false;
};
