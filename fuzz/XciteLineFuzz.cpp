// The XCITE's replies through the driver, read against whatever the driver last asked for.
#include <cstdint>
#include <cstring>

#include "controls/TextValue.h"
#include "devices/uv/CUVControl.h"
#include "devices/uv/XciteProtocol.h"
#include "platform/CManualTimerService.h"
#include "tests/devices/uv/FakeLamp.h"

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

    CManualTimerService timers;
    FakeLampOwner owner;
    FakeLampPort port(timers);
    CUVControl uv;
    uv.SetTimers(timers);
    uv.Init(&owner, &port);
    uv.SetModel(CUVControl::kXcite);
    // A zero byte ends a notification; the byte after it says what the operator did.
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\0', start);
        if (end < 0) {
            end = bytes.size();
        }
        port.incoming = bytes.mid(start, end - start);
        uv.OnReceive();
        if (end + 1 < bytes.size()) {
            switch (bytes[end + 1] % 5) {
                case 0:
                    uv.StepIntensity(true);
                    break;
                case 1:
                    uv.StepIntensity(false);
                    break;
                case 2:
                    uv.ReadExposure();
                    break;
                case 3:
                    owner.texts.SetText(1007, QString::fromLatin1(bytes.mid(end + 2, 8)));
                    uv.WriteExposure();
                    break;
                default:
                    timers.Advance(std::chrono::milliseconds(bytes[end + 1] & 0xff));
                    break;
            }
        }
        start = end + 2;
    }
    timers.Advance(std::chrono::hours(1));
    return 0;
}
