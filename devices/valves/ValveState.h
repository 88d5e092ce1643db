#pragma once

#include <array>
#include <cstdint>

// What one valve is, or is to become, in a pattern.
enum ValveState : std::int32_t {
    VALVE_NONE = 0,  // not part of the pattern: ACT registers and the Valve Setting dialog only
    VALVE_OFF = 1,
    VALVE_ON = 2,
};

// One entry per valve, port-major, line 0 first: [port][line].
using ValvePattern = std::array<std::array<ValveState, 8>, 4>;

inline constexpr ValvePattern kEmptyPattern = [] {
    ValvePattern p{};
    for (auto& port : p) {
        port.fill(VALVE_NONE);
    }
    return p;
}();
