#pragma once

#include <QByteArray>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "devices/uv/CUVControl.h"
#include "platform/CBenchThread.h"
#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"
#include "tests/ScopedEnv.h"
#include "tests/tools/SimFolder.h"

// zelk-sim serving one lamp on a pseudo-terminal at "lamp" in its folder, with the log of
// what it received since this object was made.
class SimLamp {
public:
    struct Event {
        qint64 ns;  // CLOCK_MONOTONIC at the simulator's read
        QByteArray event;
        QByteArray text;
    };

    explicit SimLamp(const SimFolder& folder) : sim(folder) {}

    QString Link() const { return sim.Path("lamp"); }
    bool Ready() const { return sim.Serves({"lamp"}); }
    std::vector<Event> Log() const {
        std::vector<Event> events;
        for (const QByteArray& line : sim.NewLog().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() < 4) {
                continue;
            }
            const QList<QByteArray> stamp = f[0].split('.');
            const qint64 ns = stamp.value(0).toLongLong() * 1'000'000'000 +
                              stamp.value(1).leftJustified(9, '0').left(9).toLongLong();
            events.push_back({ns, f[2], f[3]});
        }
        return events;
    }
    // The times at which the simulator received each command equal to text.
    std::vector<qint64> Received(const QByteArray& text) const {
        std::vector<qint64> at;
        for (const Event& e : Log()) {
            if (e.event == "rx" && e.text == text) {
                at.push_back(e.ns);
            }
        }
        return at;
    }

private:
    SimFolder sim;
};

// The lamp driver on the real serial port and its own bench thread, as the window runs
// it, with the monotonic time of every write.
class LampOnPty : public CDriverOwner {
public:
    struct Write {
        std::chrono::steady_clock::time_point at;
        QByteArray bytes;
    };

    LampOnPty(const QString& link, int model) : com4("ZELK_COM4", link.toLocal8Bit()) {
        bench.Start();
        bench.Call([this, model] {
            CComPortUI lamp;
            lamp.portNumber = 4;
            opened = port.openPort(lamp) ? 1 : 0;
            uv.emplace(*this, port, bench.Timers());
            uv->Init();
            if (model != CUVControl::kLc8) {
                uv->SetModel(model);
            }
        });
    }
    ~LampOnPty() override {
        bench.Call([this] {
            uv->CancelTimers();
            port.Release();
        });
        bench.Stop();
    }

    // On the bench thread, where the driver lives.
    void Do(std::function<void(CUVControl&)> op) {
        bench.Post([this, op = std::move(op)] { op(*uv); });
    }
    std::vector<Write> Writes() {
        std::lock_guard lock(port.mutex);
        return port.writes;
    }
    // True once done() holds; the guard fails a test that hangs, and is long enough for a
    // sanitizer build on a machine whose every core is busy.
    bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
        for (int waited = 0; waited < ms; waited += 5) {
            if (done()) {
                return true;
            }
            QThread::msleep(5);
        }
        return done();
    }

    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}

    QString SchedulingNote() const { return bench.SchedulingNote(); }

    int opened = 0;
    CControlTexts texts;

private:
    class TimedPort : public CgtComPort {
    public:
        void sendLine(const QByteArray& text) override {
            // The dose is timed at the write call, as the driver times it.
            const auto at = std::chrono::steady_clock::now();
            CgtComPort::sendLine(text);
            std::lock_guard lock(mutex);
            writes.push_back({at, text + '\r'});
        }
        std::mutex mutex;
        std::vector<Write> writes;
    };

    ScopedEnv com4;
    CBenchThread bench;
    TimedPort port;
    // Made on the bench thread, once its timers exist.
    std::optional<CUVControl> uv;
};
