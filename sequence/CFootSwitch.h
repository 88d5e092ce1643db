#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/CParallelPort.h"
#include "platform/CTimerService.h"
#include "sequence/CFootDebouncer.h"

class CDriverOwner;

// The foot switch on LPT1, which lets the operator trigger the UV shutter or the action
// list hands-free. While "FOOT" is checked the pedal is sampled every 20 ms on the bench
// thread, so a busy window neither delays nor drops a sample; each debounced press or
// release acts by the mode button checked at that moment. Everything here runs on the
// bench thread.
class CFootSwitch {
public:
    // What the modes do; each runs on the bench thread.
    struct Actions {
        std::function<void()> autoExpose;     // AUTO: a timed exposure
        std::function<void()> toggleShutter;  // MANUAL: the shutter follows the pedal
        std::function<void()> actionRun;      // LIST: as the "ACTION RUN" button
        std::function<bool()> runActive;      // a run ignores the pedal
    };

    static constexpr std::chrono::milliseconds kSamplePeriod{20};
    static constexpr quint8 kPedalBit = 0x40;

    // Word for word from the port-I/O driver the program first ran on, so the operator
    // meets the same message whatever gives access to the port underneath.
    static QString OpenFailedMessage();
    static QString ReadFailedMessage(int error);
    static QString WriteFailedMessage(int error);
    // Said when "FOOT" is checked with no port: why the pedal cannot work.
    static QString NoPedalMessage(const QString& why);

    // FOOT's tooltip on a bench whose wiring names no parallel port.
    static QString NoFootSwitch();

    // Once, at start-up: sets the panel, opens the port and resets the debouncer. A port
    // that cannot be opened is said once, with its cause on FOOT's tooltip and on stderr;
    // no port at all (nullptr) is a bench without a pedal, said only on the tooltip.
    // A pedal that cannot be read counts as released, so it can never open the shutter
    // or start a run.
    void InitFootSwitch(CDriverOwner* owner, CTimerService* timers,
                        std::unique_ptr<CParallelPort> port, Actions actions);
    // After a click on "FOOT": follows its check state. With no port the box is unchecked
    // again, the operator is told why, and nothing on the bench changes.
    void OnFootCheck();
    // At teardown: no sample or event after this.
    void Stop();

    void ResetFootSwitch();
    quint8 ReadLptStatus();
    void WriteLptData(quint8 value);
    void PollFootSwitch();
    void OnFootEvent(bool press);

    bool Sampling() const { return sampleTimer != 0; }
    const CFootDebouncer& Debouncer() const { return debouncer; }
    int LptReady() const { return lptReady; }
    const QString& LptName() const { return lptName; }
    quint16 LptData() const { return lptData; }
    quint16 LptStatus() const { return lptStatus; }

private:
    void StartSampling();
    void StopSampling();
    void OnSampleDue();

    CDriverOwner* owner = nullptr;
    CTimerService* timers = nullptr;
    std::unique_ptr<CParallelPort> port;
    Actions actions;
    CFootDebouncer debouncer;
    QString lptName;
    quint16 lptData = 0;
    quint16 lptStatus = 0;
    int lptReady = 0;
    CTimerService::TimerId sampleTimer = 0;
    CTimerService::TimePoint nextSample{};
    int readError = 0;  // the error of the last read, so a failing port is said once
    QString noPort;     // why the port did not open, "" when it did
};
