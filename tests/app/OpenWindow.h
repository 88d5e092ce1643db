#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <memory>
#include <utility>

#include "app/CZELK_LiteDlg.h"
#include "hub/CBenchHub.h"
#include "tests/app/CFakePrompts.h"

// The real main window, started and shown offscreen, with the given fake operator.
inline std::unique_ptr<CZELK_LiteDlg> OpenWindow(std::unique_ptr<CFakePrompts> prompts) {
    auto dlg = std::make_unique<CZELK_LiteDlg>();
    dlg->SetPrompts(std::move(prompts));
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
}

// The same, with a fake operator who notes the messages in *messages when given.
inline std::unique_ptr<CZELK_LiteDlg> OpenWindow(QStringList* messages = nullptr) {
    return OpenWindow(std::make_unique<CFakePrompts>(messages));
}

// Everything the window posted so far has run on the bench, and its writes are shown,
// not a frame later.
inline void Settle(CZELK_LiteDlg& dlg) {
    dlg.Hub().Call([](CBenchHub&) {});
    QCoreApplication::processEvents();
    dlg.Controls().TakeChanges();
}

// The window the keys go to: opened, active and settled, with a fake operator whose
// answers the test sets through *prompts. nullptr when the window never became active.
inline std::unique_ptr<CZELK_LiteDlg> OpenActiveWindow(CFakePrompts** prompts) {
    auto fake = std::make_unique<CFakePrompts>();
    *prompts = fake.get();
    auto dlg = OpenWindow(std::move(fake));
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get())) {
        return nullptr;
    }
    Settle(*dlg);
    return dlg;
}
