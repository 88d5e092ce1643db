#pragma once

#include <QString>
#include <cstdint>

// The six calls the valve driver makes of a digital-output card, in the order it makes
// them: a task per port, one output channel for the port's eight lines, then writes of
// all eight lines at once. Each call returns 0 or a negative code; the valve driver
// ignores them, so a card that is missing or unplugged never stops the panel or a run.
class CDigitalOutput {
public:
    using Task = std::uint32_t;  // 0 is no task

    enum : int {
        kOk = 0,
        kNoTask = -1,     // the handle names no task
        kNoChannel = -2,  // the task has no channel yet, or already has one
        kBadLines = -3,   // the line name is not a device name, "/port" and a digit 0 to 3
        kNoDevice = -4,   // the card or its port is not there
    };

    virtual ~CDigitalOutput() = default;

    virtual int CreateTask(Task* task) = 0;
    // lines: the device name followed by "/port" and the port digit, e.g. "Dev1/port2".
    virtual int CreateDOChan(Task task, const QString& lines) = 0;
    virtual int StartTask(Task task) = 0;
    // Element b drives line b of the task's port (0 off, anything else on), all at once.
    virtual int WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) = 0;
    // The writes of one switch are over; a layer that watches the writes looks at them
    // now rather than between them, so that the ports switch back to back.
    virtual void WritesDone() {}
    virtual int StopTask(Task task) = 0;
    // Releases the task and its channel; the lines keep what was last written.
    virtual int ClearTask(Task task) = 0;
};
