#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/valves/ValveState.h"
#include "platform/CDigitalOutput.h"

class CDriverOwner;

// The valve driver: 32 valves on four 8-line ports of one DAQ card. It keeps the valve
// image, writes a whole port whenever one of its valves changes, shows each valve's mark
// ("O" on, "F" off) on the panel, keeps the six ACT registers, and turns the image into
// and out of the valve command text of VALVE rows.
//
// Lives on the bench thread: every operation but GetValveText runs there, so a VALVE row
// of a run and a click on the panel never interleave.
class CValveControl {
public:
    // owner: whose panel shows the valves; output: the layer the driver writes through
    // (the bench's DAQ, or a test's fake). Nothing is opened or written until Attach.
    CValveControl(CDriverOwner& owner, std::unique_ptr<CDigitalOutput> output);
    ~CValveControl();

    CValveControl(const CValveControl&) = delete;
    CValveControl& operator=(const CValveControl&) = delete;

    // The last device step of start-up: opens "Dev1", records every valve off with mark
    // "F" and empties the registers. Nothing is written.
    void Attach();
    void Init();
    // "Dev1" opened again and the image reset to off, nothing written.
    void OpenDevice();
    // RUN: the card of that name, as typed, opened and the image reset to off, nothing
    // written.
    void ChangeDevice(const QString& name);
    // Teardown: closes the card. Nothing is written, so the valves stay as they are when
    // the program ends, unless SetOffAtClose asked for every valve off.
    void CloseDevice();
    // Whether CloseDevice first writes every valve off: a bench on normally open valves
    // must not be left blowing once nobody watches it.
    void SetOffAtClose(bool off) { offAtClose = off; }

    void ToggleValve(int port, int line);
    // Line 0 of the port decides: off, the whole port goes on; otherwise all off.
    void TogglePort(int port);
    // Port's eight lines as bits (bit b is line b), in one write of that port alone.
    void SetPort(int port, std::uint8_t bits);
    // value is VALVE_OFF or VALVE_ON; anything else is ignored.
    void SetValve(int port, int line, ValveState value);

    // The valve image as a valve command text, for "<-- VALVE". Safe from any thread: it
    // reads the image as last written.
    QString GetValveText() const;
    // A VALVE row's parameter: the valve command text.
    void ApplyValveText(const QString& text);

    // REGIST, once the Valve Setting dialog closed with OK: the whole register k (0 to 5)
    // becomes values. Other indexes are ignored.
    void RegisterAct(int k, const ValvePattern& values);
    // ACT1 to ACT6: every valve in register k is flipped in the register and set to the
    // new value, one port write each, port 0 line 0 first.
    void ApplyAct(int k);

    ValveState State(int port, int line) const {
        return IsOn(image.load(), port, line) ? VALVE_ON : VALVE_OFF;
    }
    const ValvePattern& ActRegister(int k) const { return actRegisters[k]; }
    const QString& Device() const { return device; }
    bool IsReady() const { return ready == 1; }

private:
    static bool IsOn(std::uint32_t on, int port, int line) {
        return ((on >> (8 * port + line)) & 1u) != 0;
    }
    static constexpr std::uint32_t kAllPorts = ~0u;

    // Every valve off in the image and on the panel; nothing written.
    void ResetImage();
    // Bit b is valve (port, b), as the image holds it.
    static std::uint8_t PortBits(std::uint32_t on, int port) {
        return static_cast<std::uint8_t>(on >> (8 * port));
    }
    // The valves under mask take their bits of on: the image, then one write of each
    // port they touch, then their marks.
    void Switch(std::uint32_t mask, std::uint32_t on);
    // Every valve's mark from the image, as one row: the panel never shows a port
    // switched and the next not yet.
    void ShowMarks();
    void ShowDevice();

    CDriverOwner& owner;
    QString device;
    int ready = 0;
    bool offAtClose = false;
    std::array<ValvePattern, 6> actRegisters{};
    std::unique_ptr<CDigitalOutput> output;
    // The valve image, the one record of which valve is on: bit 8p + b is valve (p, b).
    // The marks on the panel and every port write follow it. Written on the bench thread
    // only; read whole from any thread, so "<-- VALVE" never catches half a port switch.
    std::atomic<std::uint32_t> image = 0;
};
