#pragma once

#include <QByteArray>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "devices/uv/LampModels.h"
#include "platform/CTimerService.h"
#include "serial/CFakeLineLink.h"

// The lamp link as the driver sees it: every write with the clock's time at the write, and
// whatever the test hands in as received.
class FakeLampPort : public CFakeLineLink {
public:
    explicit FakeLampPort(const CTimerService& clock) : CFakeLineLink(&clock) {}
};

// The main window as a driver sees it, with the panel's texts as the window first shows them.
class FakeLampOwner : public CDriverOwner {
public:
    FakeLampOwner() {
        texts.SetText(1010, "Control");
        texts.SetText(1011, "LAMP");
        texts.SetText(1014, "MANUAL");
        texts.SetText(1006, "UV STATUS");
        texts.SetText(1007, "0");
        texts.SetItems(1013, LampModels::DeviceItems());
    }
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int id) override { focus.push_back(id); }
    void ShowMessage(const QString& text) override { messages.push_back(text); }

    CControlTexts texts;
    std::vector<int> focus;
    std::vector<QString> messages;
};
