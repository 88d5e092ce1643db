#pragma once

class CDriverOwner;
class CgtComPort;

// The UV lamp driver.
class CUVControl {
public:
    void Init(CDriverOwner* newOwner, CgtComPort* newPort) {
        owner = newOwner;
        port = newPort;
    }

private:
    CDriverOwner* owner = nullptr;
    CgtComPort* port = nullptr;
};
