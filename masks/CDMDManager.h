#pragma once

class CDriverOwner;

// The mask store.
class CDMDManager {
public:
    void Init(CDriverOwner* newOwner) { owner = newOwner; }

private:
    CDriverOwner* owner = nullptr;
};
