// The XCITE's replies through the driver, read against whatever the driver last asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/TextValue.h"
#include "devices/uv/XciteProtocol.h"
#include "fuzz/LampFuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int awaited : {0, 4, 5}) {
        XciteProtocol::ParseLine(bytes, awaited);
    }

    // A time written to the lamp is the whole tenths of it.
    double ms = 0;
    if (size >= sizeof ms) {
        std::memcpy(&ms, data, sizeof ms);
    }
    if (const auto command = XciteProtocol::ExposureCommand(ms)) {
        const double tenths = TextValue::IntOf(QString::fromLatin1(command->mid(1)));
        if (!command->startsWith('c') || tenths * 100 > ms || tenths * 100 + 100 <= ms) {
            std::abort();
        }
    }

    LampFuzzRig(CUVControl::kXcite).Run(bytes);
    return 0;
}
