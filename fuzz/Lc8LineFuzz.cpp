// The LC8's replies through the driver: framing, parsing and the panel writes, with the
// operations whose arithmetic depends on what the lamp said.
#include <cstdint>
#include <cstdlib>

#include "devices/uv/CUVControl.h"
#include "devices/uv/Lc8Protocol.h"
#include "platform/CManualTimerService.h"
#include "tests/devices/uv/FakeLamp.h"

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

    CManualTimerService timers;
    FakeLampOwner owner;
    FakeLampPort port(timers);
    CUVControl uv;
    uv.SetTimers(timers);
    uv.Init(&owner, &port);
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
            switch (bytes[end + 1] % 4) {
                case 0:
                    uv.StepIntensity(true);
                    break;
                case 1:
                    uv.StepIntensity(false);
                    break;
                case 2:
                    owner.texts.SetText(1007, QString::fromLatin1(bytes.mid(end + 2, 8)));
                    uv.WriteExposure();
                    uv.AutoExpose();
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
