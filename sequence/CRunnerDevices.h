#pragma once

#include <QString>

#include "platform/CTimerService.h"
#include "sequence/RunTime.h"

// The instruments a sequence row drives, as the runner sees them. The bench hub forwards
// each to its driver; tests and the timing benchmark record the calls instead. Every
// call comes on the bench thread, at the start of the row's slot.
class CRunnerDevices {
public:
    // How a run ended.
    enum class RunEnd {
        Completed,  // its last row's slot, or its last statement, is over
        Operator,   // "ACTION RUN", "Apply" or the pedal stopped it
        Fault,      // the bench stopped it: its lamp or its timer failed
        Closing,    // the program is closing
    };
    static const char* NameOf(RunEnd how) {
        switch (how) {
            case RunEnd::Completed:
                return "completed";
            case RunEnd::Operator:
                return "stopped by the operator";
            case RunEnd::Fault:
                return "stopped by a fault";
            case RunEnd::Closing:
                return "the program closed";
        }
        return "";
    }

    virtual ~CRunnerDevices() = default;

    // 1 when the mask is shown, 0 when it is not in the store.
    virtual int ShowMask(const QString& path) = 0;
    virtual void ApplyUVText(const QString& text) = 0;
    virtual void ApplyValveText(const QString& text) = 0;
    virtual void ApplyPress(const QString& text) = 0;

    // The lamp's shutter, for a run held on a missing mask: the light must not stay on
    // the sample through the wait. ShutterOpen is the lamp driver's belief (1 open); a
    // bench without a lamp has no shutter to close.
    virtual int ShutterOpen() { return 0; }
    virtual void SetShutter(int /*open*/) {}

    // Light only through the mask on the device. OpensShutter: whether a UV row's NAME
    // opens the shutter. MaskOnDevice: whether the mask the run showed last has reached
    // the projector (true when the bench does not wait for it, and before any MASK row);
    // asked without waiting, since the window thread that puts it up may be busy.
    virtual bool OpensShutter(const QString& /*uvText*/) { return false; }
    virtual bool MaskOnDevice() { return true; }
    // Row index row waited that long for its mask to reach the projector, and goes on.
    virtual void WaitedForMask(int /*row*/, CTimerService::Duration /*waited*/) {}
    // The mask did not reach the projector within limit: the run stops as this returns.
    virtual void MaskNeverArrived(int /*row*/, CTimerService::Duration /*limit*/) {}

    // What the run did, for the record the hub keeps of every run; nothing by default.
    // A run began: cycles as read from the cycles field; script for a script run; origin
    // the schedule's start, from which its slots count.
    virtual void RunStarted(int /*cycles*/, bool /*script*/, CTimerService::TimePoint /*origin*/) {}
    // Row index row (0 first) of cycle cycle starts, before its device call; value is what
    // the row hands its device (the mask path for MASK), scheduled its slot's start.
    virtual void RowStarted(int /*row*/, int /*cycle*/, const QString& /*kind*/,
                            const QString& /*value*/, CTimerService::TimePoint /*scheduled*/) {}
    virtual void RunEnded(RunEnd /*how*/) {}
    // Before RunEnded: the run ends with the shutter open from one of its own UV rows.
    // closing: the run closes it now, the close following this call; otherwise the bench
    // keeps it open, as set for lists that end open on purpose.
    virtual void RunEndsWithShutterOpen(bool /*closing*/) {}
    // Row r's step has made its device call (a MASK row's only once its mask was shown).
    virtual void RowExecuted(int /*r*/) {}
    // The run has stopped: by the operator, at its end, or as the window closes.
    virtual void RunStopped() {}
    // Where the run is and how long it has gone: at its start, at each row once its slot
    // is known, at each try of a missing mask and at its end (not running).
    virtual void RunReported(const RunTime::Report& /*report*/) {}
};
