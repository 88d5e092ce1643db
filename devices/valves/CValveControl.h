#pragma once

class CDriverOwner;

// The valve driver.
class CValveControl {
public:
    void Attach(CDriverOwner* newOwner) { owner = newOwner; }

private:
    CDriverOwner* owner = nullptr;
};
