#pragma once

// The serial port of one link; it lives on the bench thread.
class CgtComPort {
public:
    CgtComPort() = default;
    virtual ~CgtComPort() = default;
    CgtComPort(const CgtComPort&) = delete;
    CgtComPort& operator=(const CgtComPort&) = delete;
};
