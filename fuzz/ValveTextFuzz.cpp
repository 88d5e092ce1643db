// The valve command text of VALVE rows comes from sequence files of any origin.
#include <cstdint>
#include <cstdlib>

#include "devices/valves/ValveText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ValveText::Command c = ValveText::Parse(text);
    if (c.ports < 0 || c.ports > 4) {
        std::abort();
    }
    for (int p = c.ports; p < 4; ++p) {
        if (c.on[p] != 0) {
            std::abort();
        }
    }
    // Whatever a row drives, the text "<-- VALVE" makes of it drives the same.
    if (c.kind == ValveText::Command::Ports && c.ports == 4) {
        const QString again = ValveText::Format(c.on);
        const ValveText::Command back = ValveText::Parse(again);
        const bool same = back.kind == ValveText::Command::Ports
                              ? back.ports == 4 && back.on == c.on
                              : (back.kind == ValveText::Command::AllOn) ==
                                    (c.on == ValveText::Image{0xFF, 0xFF, 0xFF, 0xFF});
        if (!same) {
            std::abort();
        }
    }
    return 0;
}
