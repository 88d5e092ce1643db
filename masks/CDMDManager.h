#pragma once

#include <QString>

class CDriverOwner;

// The mask store.
class CDMDManager {
public:
    void Init(CDriverOwner* newOwner) { owner = newOwner; }
    // 1 when the mask with that full path is (or now is) in the store, else 0.
    int AddMask(const QString& path) {
        Q_UNUSED(path);
        return 0;
    }
    // 1 when the mask is in the store and is shown; safe from the bench thread.
    int ShowMask(const QString& path) {
        Q_UNUSED(path);
        return 0;
    }

private:
    CDriverOwner* owner = nullptr;
};
