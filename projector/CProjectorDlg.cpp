/*
 * Runs the dialog that picks the projector's screen and builds a dose test, with the handlers
 * reading every value from texts, which the binder ties to the widgets. The list of screens is
 * kept one entry shorter than the list on show, because its first row is "None", so row n stands
 * for screens[n - 1]. OK hands the choice to the projector, and nothing changes there before that.
 * The dose test goes through checking, choosing a log path, writing the masks, saving the log and
 * loading it back, and stops at the first step that fails or is cancelled.
 */
#include "projector/CProjectorDlg.h"

#include <QGuiApplication>
#include <QPushButton>

#include "controls/ControlId.h"
#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "projector/CProjector.h"
#include "projector/DoseTest.h"
#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"
#include "ui/CPrompts.h"

namespace {

// A field of whole, non-negative numbers; -1 when it holds anything else.
int Count(const CControlTexts& texts, int id) {
    const QString text = texts.Text(id).trimmed();
    // Nine digits at most, so the value fits an int: 999999999 does, while ten digits may not. A
    // minus sign is no digit, so "-5" gives -1 as well, and DoseTest::Check refuses -1 in
    // whichever field it lands.
    if (text.isEmpty() || !TextValue::IsAllDigits(text) || text.size() > 9) {
        return -1;
    }
    return TextValue::IntOf(text);
}

// Qt gives a screen's geometry in logical pixels, while masks are measured in device pixels: 1280
// x 720 at a scale of 1.5 is 1920 x 1080.
QSize DeviceSize(const QScreen& screen) {
    return (QSizeF(screen.geometry().size()) * screen.devicePixelRatio()).toSize();
}

}  // namespace

CProjectorDlg::CProjectorDlg(CProjector& p, DoseTarget t, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      projector(p),
      target(t) {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/projector.tsv"));
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10));
    widgets = builder.Build(this, table);
    binder = std::make_unique<CControlBinder>(texts);
    // Bound before the first values are set below, so the texts already have their widgets when
    // the plan's defaults go in.
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        binder->Bind(it.key(), it.value());
    }
    const DoseTest::Plan plan;
    texts.SetText(Columns, QString::number(plan.columns));
    texts.SetText(Rows, QString::number(plan.rows));
    texts.SetText(FirstTime, QString::number(plan.firstMs));
    texts.SetText(TimeStep, QString::number(plan.stepMs));
    texts.SetText(MaskWidth, QString::number(plan.maskSize.width()));
    texts.SetText(MaskHeight, QString::number(plan.maskSize.height()));
    texts.SetText(FeatureName, QStringLiteral("a square of half the cell"));
    texts.SetChecked(InWindow, projector.Screen() != nullptr &&
                                   projector.OutputMode() == CProjector::Mode::Window);
    ListScreens();
    // Called by hand, since the changed signal is connected only further down. With a screen
    // already in use, its size replaces the plan's default mask size.
    OnScreenChosen();

    // After the change has settled: a screen going away is still listed while it is told.
    connect(qApp, &QGuiApplication::screenAdded, this, &CProjectorDlg::ListScreens,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &CProjectorDlg::ListScreens,
            Qt::QueuedConnection);
    connect(&texts, &CControlTexts::changed, this, [this](int id) {
        if (id == Screens) {
            OnScreenChosen();
        }
    });
    // An id that the table gave no widget, or one that is not a push button, is passed over
    // without a connection.
    auto onClick = [this](int id, void (CProjectorDlg::*handler)()) {
        if (auto* button = qobject_cast<QPushButton*>(Control(id))) {
            connect(button, &QPushButton::clicked, this, handler);
        }
    };
    onClick(ControlId::Ok, &CProjectorDlg::OnOK);
    onClick(ControlId::Cancel, &CProjectorDlg::reject);
    onClick(Feature, &CProjectorDlg::OnFeature);
    onClick(DoseTest, &CProjectorDlg::OnDoseTest);
}

// Defined here, where CControlBinder is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CProjectorDlg::~CProjectorDlg() = default;

QString CProjectorDlg::ScreenText(const QScreen& screen) {
    // simplified() drops the stray space when the maker or the model is empty. With both empty the
    // colon goes too, leaving "DMD, 1920 x 1080".
    const QString model =
        QStringList{screen.manufacturer(), screen.model()}.join(u' ').simplified();
    const QSize size = DeviceSize(screen);
    return QStringLiteral("%1%2, %3 x %4")
        .arg(screen.name(), model.isEmpty() ? QString() : QStringLiteral(": ") + model)
        .arg(size.width())
        .arg(size.height());
}

void CProjectorDlg::ListScreens() {
    // Whatever was chosen stays chosen while it is there, wherever the list puts it.
    const int selection = texts.Selection(Screens);
    // Worked out before screens is cleared, as the selection refers to the old order. Row 0 is a
    // deliberate "None" and stays so; only a negative selection, with nothing chosen yet, falls
    // back to the projector's current screen. A screen deleted meanwhile reads as null through its
    // QPointer.
    QScreen* chosen = selection > 0 && selection <= screens.size() ? screens[selection - 1].data()
                      : selection < 0                              ? projector.Screen()
                                                                   : nullptr;
    screens.clear();
    QStringList items{QStringLiteral("None")};
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen);
        items.append(ScreenText(*screen));
    }
    texts.SetItems(Screens, items);
    const int at = chosen == nullptr ? -1 : int(screens.indexOf(chosen));
    // A chosen screen that is no longer listed gives -1 and so falls back to "None"; index 1 in
    // screens becomes row 2.
    texts.SetSelection(Screens, at < 0 ? 0 : at + 1);
}

void CProjectorDlg::OnScreenChosen() {
    const int selection = texts.Selection(Screens);
    // "None", or a screen that has gone, leaves the mask size as it was; a screen overwrites it,
    // typed values included.
    if (selection > 0 && selection <= screens.size() && screens[selection - 1] != nullptr) {
        const QSize size = DeviceSize(*screens[selection - 1]);
        texts.SetText(MaskWidth, QString::number(size.width()));
        texts.SetText(MaskHeight, QString::number(size.height()));
    }
}

void CProjectorDlg::OnOK() {
    const int selection = texts.Selection(Screens);
    QScreen* chosen =
        selection > 0 && selection <= screens.size() ? screens[selection - 1].data() : nullptr;
    // SetOutput closes the old window and builds a new one even when the choice is the same as
    // before. A screen that vanished while the dialog was open arrives as null, which is "None".
    projector.SetOutput(
        chosen, texts.Checked(InWindow) ? CProjector::Mode::Window : CProjector::Mode::FullScreen);
    accept();
}

void CProjectorDlg::OnFeature() {
    const QString path = target.prompts.ChooseOpenFile(
        {QStringLiteral("Dose Test Feature"),
         target.maskFolder,
         QStringLiteral("*.bmp"),
         {QStringLiteral("BMP Files (*.bmp)"), QStringLiteral("All Files (*)")},
         {}});
    if (path.isEmpty()) {
        return;
    }
    // The full path is kept for reading the file later, while the field shows just its name.
    // Cancelling returns above and keeps the earlier feature.
    feature = path;
    texts.SetText(FeatureName, PathText::FileNameOf(path));
}

void CProjectorDlg::OnDoseTest() {
    DoseTest::Plan plan;
    plan.columns = Count(texts, Columns);
    plan.rows = Count(texts, Rows);
    plan.firstMs = Count(texts, FirstTime);
    plan.stepMs = Count(texts, TimeStep);
    plan.maskSize = QSize(Count(texts, MaskWidth), Count(texts, MaskHeight));
    plan.feature = feature;
    // Checked before the file dialog, so the operator is not asked for a path for a grid that
    // cannot be made.
    if (const QString fault = DoseTest::Check(plan); !fault.isEmpty()) {
        target.prompts.Message(fault);
        return;
    }
    const QString path = target.prompts.ChooseSaveFile(
        {QStringLiteral("Save Dose Test"),
         target.logFolder,
         QStringLiteral("dose.log"),
         {QStringLiteral("LOG Files (*.log)"), QStringLiteral("All Files (*)")},
         QStringLiteral("log")});
    if (path.isEmpty()) {
        return;
    }
    // logFolder refers to a string outside the dialog, so the new folder outlasts it. It is set
    // before anything is written and stays changed even if writing fails.
    target.logFolder = PathText::FolderOf(path);
    QStringList masks;
    // The masks go first because the rows of the log name their paths; a failure here leaves no
    // log pointing at masks that were not written.
    if (const QString fault = DoseTest::WriteMasks(plan, path, &masks); !fault.isEmpty()) {
        target.prompts.Message(fault);
        return;
    }
    // Saved, then loaded as LOAD would: the rows go on top of the list, each mask into
    // the store, and the projector prepares them.
    if (LogFiles::SaveFile(DoseTest::Rows(plan, masks), target.prompts, path)) {
        LogFiles::LoadFile(target.rows, target.prompts, target.addMask, path, target.maskFolder);
    }
}
