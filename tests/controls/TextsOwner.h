#pragma once

#include <QString>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"

// The window as a driver sees it, reduced to its control texts: focus requests and
// messages go nowhere.
class TextsOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    CControlTexts texts;
};
