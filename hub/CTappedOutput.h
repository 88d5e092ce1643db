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
// driver meets its card as before. The taps of one switch come after its last write
// (WritesDone, or the next call of any other kind), so that noting them never holds up
// the next port.
class CTappedOutput : public CDigitalOutput {
public:
    using Image = std::array<std::uint8_t, 4>;
    // port, its eight lines (bit b is line b), the card's four ports as written through
    // here once the card took the write (as before it when it did not), and the card's
    // code for the write.
    using Tap = std::function<void(int port, std::uint8_t lines, const Image& image, int code)>;

    CTappedOutput(std::unique_ptr<CDigitalOutput> inner, Tap tap);
    CTappedOutput(const CTappedOutput&) = delete;
    CTappedOutput& operator=(const CTappedOutput&) = delete;

    int CreateTask(Task* task) override;
    int CreateDOChan(Task task, const QString& lines) override;
    int StartTask(Task task) override;
    int WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) override;
    void WritesDone() override;
    int StopTask(Task task) override;
    int ClearTask(Task task) override;

private:
    struct Port {
        QString device;
        int port = -1;
    };

    struct Written {
        int port;
        std::uint8_t lines;
        Image image;
        int code;
    };
    void Deliver();

    std::unique_ptr<CDigitalOutput> inner;
    Tap tap;
    // The writes of the switch under way, not yet shown to the tap.
    std::array<Written, 8> pending{};
    std::size_t pendingCount = 0;
    std::map<Task, Port> ports;
    // What each card was last told, port by port: a change of device starts from the
    // new card's own last writes.
    std::map<QString, Image> images;
};
