#pragma once

#include <QString>

// The instruments a sequence row drives, as the runner sees them. The bench hub forwards
// each to its driver; tests and the timing benchmark record the calls instead. Every
// call comes on the bench thread, at the start of the row's slot.
class CRunnerDevices {
public:
    virtual ~CRunnerDevices() = default;

    // 1 when the mask is shown, 0 when it is not in the store.
    virtual int ShowMask(const QString& path) = 0;
    virtual void ApplyUVText(const QString& text) = 0;
    virtual void ApplyValveText(const QString& text) = 0;
    virtual void ApplyPress(const QString& text) = 0;

    // The lamp's shutter, for a run held on a missing mask: the light must not stay on
    // the sample through the wait. ShutterOpen is the lamp driver's belief (1 open).
    virtual int ShutterOpen() = 0;
    virtual void SetShutter(int open) = 0;
};
