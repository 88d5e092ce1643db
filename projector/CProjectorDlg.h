#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <memory>
#include <optional>

#include "controls/CControlTexts.h"
#include "projector/CProjectorSettings.h"
#include "sequence/LogFiles.h"

class CActionList;
class CControlBinder;
class CPrompts;
class CProjector;

// The "DMD" button's dialog: where MASK rows' masks go ("None", or one of the connected
// screens, full screen or in a window), each screen's optics, the calibration patterns
// and the dose-test entry. Screens are listed by name, maker, model and resolution and
// kept by what they are, not by their place in the list: outputs are numbered anew as
// cables come and go. A screen kept from the last start that is not connected is listed
// last, so that OK with it chosen keeps it. OK keeps the choice and the optics in
// CProjectorSettings' file; Cancel puts the optics back as they were.
class CProjectorDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        Screens = 1201,
        InWindow = 1202,
        MirrorH = 1203,
        MirrorV = 1204,
        Turn = 1205,
        OffsetX = 1206,
        OffsetY = 1207,
        OpticsPreview = 1208,
        Columns = 1211,
        Rows = 1212,
        FirstTime = 1213,
        TimeStep = 1214,
        MaskWidth = 1215,
        MaskHeight = 1216,
        Feature = 1217,
        FeatureName = 1218,
        DoseTest = 1219,
        Pattern = 1221,
        Pitch = 1222,
        ShowPattern = 1223,
        HidePattern = 1224,
        SavePattern = 1225,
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
    // Esc and the close box are Cancel.
    void reject() override;

    QWidget* Control(int id) const { return widgets.value(id); }
    CControlTexts& Texts() { return texts; }
    // The screens in the list, after "None".
    const QList<QPointer<QScreen>>& ListedScreens() const { return screens; }
    // The optics the fields give, or none while a field holds no valid value.
    std::optional<COpticsTransform> OpticsOfFields() const;
    // The orientation pattern through those optics, as a screen of that size shows it.
    static QImage Preview(const COpticsTransform& optics, const QSize& device);

    // A screen as the list shows it: "DMD: maker model, 1920 x 1080" (device pixels).
    static QString ScreenText(const QScreen& screen);

private:
    void ListScreens();
    void OnScreenChosen();
    void OnOK();
    void OnCancel();
    void OnOpticsEdited();
    void ShowOptics(const COpticsTransform& optics);
    void OnShowPattern();
    void OnHidePattern();
    void OnSavePattern();
    // The chosen list entry: the connected screen (null for "None" and for the missing one)
    // and the output it is.
    QScreen* ChosenScreen() const;
    std::optional<CProjectorSettings::Output> ChosenOutput() const;
    // The field a mask fills on the chosen screen through the fields' optics.
    QSize ChosenField() const;
    QImage ChosenPattern(const QSize& field);
    void OnFeature();
    void OnDoseTest();

    CProjector& projector;
    DoseTarget target;
    QList<QPointer<QScreen>> screens;
    // The output kept from the last start and not connected, listed after the screens.
    std::optional<CProjectorSettings::Output> missing;
    CProjectorSettings settings;
    // The optics on the projector as the dialog opened, for Cancel.
    COpticsTransform opticsBefore;
    // The orientation pattern this dialog put up to show an optics change, taken down as
    // it closes; a pattern the operator showed stays.
    bool testPatternUp = false;
    bool showingOptics = false;
    QString feature;
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
    // Goes before the texts it writes to.
    std::unique_ptr<CControlBinder> binder;
};
