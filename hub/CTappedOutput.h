#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/CDigitalOutput.h"

// A digital-output layer that shows every port write to a tap once the card has it: the
// hub hears each valve image as it was written, for the run record, while the valve
// driver meets its card as before.
class CTappedOutput : public CDigitalOutput {
public:
    using Image = std::array<std::uint8_t, 4>;
    // port, its eight lines (bit b is line b), the card's four ports as written through
    // here once the card took the write (as before it when it did not), and the card's
    // code for the write.
    using Tap = std::function<void(int port, std::uint8_t lines, const Image& image, int code)>;

    CTappedOutput(std::unique_ptr<CDigitalOutput> inner, Tap tap);

    int CreateTask(Task* task) override { return inner->CreateTask(task); }
    int CreateDOChan(Task task, const QString& lines) override;
    int StartTask(Task task) override { return inner->StartTask(task); }
    int WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) override;
    int StopTask(Task task) override { return inner->StopTask(task); }
    int ClearTask(Task task) override;

private:
    struct Port {
        QString device;
        int port = -1;
    };

    std::unique_ptr<CDigitalOutput> inner;
    Tap tap;
    std::map<Task, Port> ports;
    // What each card was last told, port by port: a change of device starts from the
    // new card's own last writes.
    std::map<QString, Image> images;
};
