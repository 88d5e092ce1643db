#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <memory>

#include "controls/CControlTexts.h"
#include "sequence/LogFiles.h"

class CActionList;
class CControlBinder;
class CPrompts;
class CProjector;

// The "DMD" button's dialog: where MASK rows' masks go ("None", as at every start, or
// one of the connected screens, full screen or in a window), and the dose-test entry.
// Screens are listed by name, maker, model and resolution and kept by what they are, not
// by their place in the list: outputs are numbered anew as cables come and go.
class CProjectorDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        Screens = 1201,
        InWindow = 1202,
        Columns = 1211,
        Rows = 1212,
        FirstTime = 1213,
        TimeStep = 1214,
        MaskWidth = 1215,
        MaskHeight = 1216,
        Feature = 1217,
        FeatureName = 1218,
        DoseTest = 1219,
    };

    // What the dose test writes into: the window's list, its operator and its folders.
    struct DoseTarget {
        CActionList& rows;
        CPrompts& prompts;
        LogFiles::AddMask addMask;
        QString& logFolder;
        QString& maskFolder;
    };

    CProjectorDlg(CProjector& projector, DoseTarget target, QWidget* parent = nullptr);
    ~CProjectorDlg() override;

    QWidget* Control(int id) const { return widgets.value(id); }
    CControlTexts& Texts() { return texts; }
    // The screens in the list, after "None".
    const QList<QPointer<QScreen>>& ListedScreens() const { return screens; }

    // A screen as the list shows it: "DMD: maker model, 1920 x 1080" (device pixels).
    static QString ScreenText(const QScreen& screen);

private:
    void ListScreens();
    void OnScreenChosen();
    void OnOK();
    void OnFeature();
    void OnDoseTest();

    CProjector& projector;
    DoseTarget target;
    QList<QPointer<QScreen>> screens;
    QString feature;
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
    // Goes before the texts it writes to.
    std::unique_ptr<CControlBinder> binder;
};
