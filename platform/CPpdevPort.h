#pragma once

#include <QString>
#include <memory>

#include "platform/CParallelPort.h"

// The parallel port through the kernel's ppdev interface: no privileged port I/O and no
// driver to install, only read and write access to the device node (the lp group).
class CPpdevPort : public CParallelPort {
public:
    explicit CPpdevPort(QString devicePath);
    ~CPpdevPort() override;
    CPpdevPort(const CPpdevPort&) = delete;
    CPpdevPort& operator=(const CPpdevPort&) = delete;

    // LPT1: the device in ZELK_LPT1 when it is set, else /dev/parport0; none (nullptr)
    // when ZELK_LPT1 is set but empty, a bench without a foot switch.
    static std::unique_ptr<CPpdevPort> Lpt1();
    // What to do when the port's device is missing: the window's tooltip and --check give
    // the operator the same command.
    static QString MissingHint();

    int Open() override;
    int Read(quint16 address, quint8& value) override;
    int Write(quint16 address, quint8 value) override;
    QString Explain(int error) const override;

    const QString& DevicePath() const { return path; }

private:
    QString path;
    int fd = -1;
};
