#pragma once

class CDriverOwner;
class CgtComPort;

// The pressure controller driver.
class CPressControl {
public:
    void Init(CDriverOwner* newOwner, CgtComPort* newPort) {
        owner = newOwner;
        port = newPort;
    }

private:
    CDriverOwner* owner = nullptr;
    CgtComPort* port = nullptr;
};
