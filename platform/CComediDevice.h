#pragma once

#include <QString>
#include <memory>

#include "platform/CDioDevice.h"

typedef struct comedi_t_struct comedi_t;

// A card driven through comedi: its first digital-I/O subdevice.
class CComediDevice : public CDioDevice {
public:
    // Opens the comedi device file; nullptr, with the system's errno in *error (0 when
    // the refusal is comedi's own) and its words in *why, when the file is missing, is not
    // a comedi device, or the card has no digital-I/O subdevice.
    static std::unique_ptr<CComediDevice> Open(const QString& path, int* error, QString* why);
    // What the card is, for the operator: its driver's board name and the subdevice used.
    QString Description() const;
    ~CComediDevice() override;

    CComediDevice(const CComediDevice&) = delete;
    CComediDevice& operator=(const CComediDevice&) = delete;

    bool ConfigurePort(int port) override;
    bool WritePort(int port, std::uint8_t bits) override;

private:
    CComediDevice(comedi_t* device, unsigned subdevice, int channels);
    bool HasPort(int port) const;

    comedi_t* device;
    unsigned subdevice;
    int channels;
};
