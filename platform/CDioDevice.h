#pragma once

#include <cstdint>

// One opened digital-output card: four ports of eight lines, port p being lines 8p to
// 8p+7 of the card.
class CDioDevice {
public:
    virtual ~CDioDevice() = default;

    // Makes the eight lines of port p outputs; false when the card has no such port.
    virtual bool ConfigurePort(int port) = 0;
    // Bit b of bits drives line b of port p; the eight lines change in one call.
    virtual bool WritePort(int port, std::uint8_t bits) = 0;
};
