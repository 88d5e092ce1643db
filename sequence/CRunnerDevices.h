#pragma once

#include <QString>

// The instruments a sequence row drives, as the runner sees them. The main window
// forwards each to its driver; tests and the timing benchmark record the calls instead.
// Every call comes on the bench thread, at the start of the row's slot.
class CRunnerDevices {
public:
    virtual ~CRunnerDevices() = default;

    // 1 when the mask is shown, 0 when it is not in the store.
    virtual int ShowMask(const QString& path) = 0;
    virtual void ApplyUVText(const QString& text) = 0;
    virtual void ApplyValveText(const QString& text) = 0;
    virtual void ApplyPress(const QString& text) = 0;

    // Row r's step has made its device call (a MASK row's only once its mask was shown).
    virtual void RowExecuted(int /*r*/) {}
    // The run has stopped: by the operator, at its end, or as the window closes.
    virtual void RunStopped() {}
};
