#pragma once

#include <QString>
#include <array>
#include <cstdint>

// The valve command text that VALVE rows carry: "all off", "all on", or bracketed groups
// of "0"/"1", port 0 first, line 0 first, e.g. [10000000][00000000][00000001][00000000].
namespace ValveText {

// Bit b of on[p] is valve (p, b).
using Image = std::array<std::uint8_t, 4>;

// What a text asks of the valves.
struct Command {
    enum Kind { AllOff, AllOn, Ports } kind = Ports;
    int ports = 0;  // Ports: how many ports, from port 0, the text drives (0 to 4)
    Image on{};     // Ports: the lines of those ports
};

QString Format(const Image& on);
// Never fails: characters other than "1" are off, missing ones off, surplus characters
// and groups are ignored.
Command Parse(const QString& text);

}  // namespace ValveText
