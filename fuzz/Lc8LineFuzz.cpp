// The LC8's replies through the driver: framing, parsing and the panel writes, with the
// operations whose arithmetic depends on what the lamp said.
#include <cstdint>
#include <cstdlib>

#include "devices/uv/Lc8Protocol.h"
#include "fuzz/LampFuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Lc8Protocol::ParseLine(bytes);

    // A time written to the lamp reads back within half a tenth.
    int ms = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) {
        ms = int(unsigned(ms) << 8 | data[i]);
    }
    const QByteArray command = Lc8Protocol::ExposureCommand(ms);
    if (!command.startsWith("AT0") ||
        std::llabs(Lc8Protocol::MsOfSeconds(command.mid(3)) - (long long)ms) > 50) {
        std::abort();
    }

    LampFuzzRig(CUVControl::kLc8).Run(bytes);
    return 0;
}
