#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>

#include "devices/uv/CUVControl.h"
#include "platform/CManualTimerService.h"
#include "tests/devices/uv/FakeLamp.h"

// A lamp driver on a fake link, fed a fuzz input as the lamp's replies. A zero byte ends
// one arrival of data; the byte after it is something the operator does in between, so
// replies meet every state the panel can leave the driver in.
struct LampFuzzRig {
    CManualTimerService timers;
    FakeLampOwner owner;
    FakeLampPort port{timers};
    CUVControl uv{owner, port, timers};

    explicit LampFuzzRig(int model) {
        uv.Init();
        uv.SetModel(model);
    }

    void Run(const QByteArray& bytes) {
        qsizetype start = 0;
        while (start <= bytes.size()) {
            qsizetype end = bytes.indexOf('\0', start);
            if (end < 0) {
                end = bytes.size();
            }
            port.Receive(bytes.mid(start, end - start));
            if (end + 1 < bytes.size()) {
                Operate(std::uint8_t(bytes[end + 1]), bytes.mid(end + 2, 8));
            }
            start = end + 2;
        }
        timers.Advance(std::chrono::hours(1));
    }

    void Operate(std::uint8_t op, const QByteArray& field) {
        switch (op % 6) {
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
                owner.texts.SetText(1007, QString::fromLatin1(field));
                uv.WriteExposure();
                break;
            case 4:
                owner.texts.SetText(1007, QString::fromLatin1(field));
                uv.AutoExpose();
                break;
            default:
                timers.Advance(std::chrono::milliseconds(op));
                break;
        }
    }
};
