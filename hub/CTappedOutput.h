#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
    // port, its eight lines (bit b is line b), the card's four ports as the card holds
    // them right after the write, and the card's code for the write. A write refused
    // before it reached a card (no card opened, no such port) is not heard.
    using Tap = std::function<void(int port, std::uint8_t lines, const Image& image, int code)>;

    CTappedOutput(std::unique_ptr<CDigitalOutput> inner, Tap tap);
    CTappedOutput(const CTappedOutput&) = delete;
    CTappedOutput& operator=(const CTappedOutput&) = delete;

    int Open(const QString& device) override;
    int WritePort(int port, std::uint8_t bits) override;
    std::uint8_t ReadPort(int port) const override;
    void WritesDone() override;
    void Close() override;

private:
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
};
