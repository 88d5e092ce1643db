#pragma once

#include <QString>

class CControlTexts;

// What a device driver knows of the main window: its controls by number, the keyboard
// focus and a message box. The window implements it; tests use a few-line fake.
class CDriverOwner {
public:
    virtual ~CDriverOwner() = default;

    virtual CControlTexts& Controls() = 0;
    // Moves the keyboard focus to control id. Safe from any thread; never waits.
    virtual void FocusControl(int id) = 0;
    // An OK-only message box. On the window thread it is modal and returns when the
    // operator has read it; from the bench thread it is posted and the caller goes on,
    // so no timed step waits for the operator.
    virtual void ShowMessage(const QString& text) = 0;
};
