/*
 * Lets the operator choose the screen the masks go to, set its optics, put up or save calibration
 * patterns and generate a dose test. The fields live in a control store, and a change of the
 * screen or of an optics field there leads to OnScreenChosen or OnOpticsEdited. Edits collect per
 * output in a working copy of the settings, and reach the projector at once only when the chosen
 * screen is the one it already uses and no run is under way. OK hands output, optics and settings
 * to the projector and saves them; Cancel puts back the optics found at opening. One flag tracks
 * whether the orientation pattern on the screen was put up by the dialog itself, which decides who
 * may replace it or take it down.
 */
#include "projector/CProjectorDlg.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>

#include "controls/ControlId.h"
#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "projector/CProjector.h"
#include "projector/CalibrationPattern.h"
#include "projector/DoseTest.h"
#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"
#include "ui/CPictureArea.h"
#include "ui/CPrompts.h"

namespace {

// A field of whole, non-negative numbers; -1 when it holds anything else.
int Count(const CControlTexts& texts, int id) {
    // Nine digits at most, so the largest value, 999999999, still fits an int. A sign, a decimal
    // point or an inner space gives -1, which no valid field can hold, so callers pass it on for
    // the later checks to refuse.
    const QString text = texts.Text(id).trimmed();
    if (text.isEmpty() || !TextValue::IsAllDigits(text) || text.size() > 9) {
        return -1;
    }
    return TextValue::IntOf(text);
}

// Qt gives a screen's geometry in device-independent pixels, so it is scaled back: 1280 x 720 at a
// ratio of 1.5 is 1920 x 1080. The product is rounded, not cut, since a fractional ratio need not
// come out whole.
QSize DeviceSize(const QScreen& screen) {
    return (QSizeF(screen.geometry().size()) * screen.devicePixelRatio()).toSize();
}

// A whole number of device pixels within the optics' bounds, possibly negative.
std::optional<int> Offset(const CControlTexts& texts, int id) {
    QString text = texts.Text(id).trimmed();
    const bool negative = text.startsWith(u'-');
    if (negative) {
        text.remove(0, 1);
    }
    // Tested after the minus is gone, so "-" alone is refused as empty and "--5" for its second
    // sign. "-12" leaves "12" and comes back as -12. The length limit keeps the conversion far
    // from overflow before the bound itself is compared.
    if (text.isEmpty() || text.size() > 5 || !TextValue::IsAllDigits(text)) {
        return std::nullopt;
    }
    const int value = TextValue::IntOf(text);
    if (value > COpticsTransform::kMaxOffset) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Both places are %1, so a single arg() with the bound fills the two of them.
const QString kOffsetFault =
    QStringLiteral("Optics: the offsets are whole numbers of device pixels, from -%1 to %1.");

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
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        binder->Bind(it.key(), it.value());
    }
    // A default plan supplies the starting values of the dose test fields, so they are kept in one
    // place.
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
    texts.SetItems(Turn, {QStringLiteral("none"), QStringLiteral("90 clockwise"),
                          QStringLiteral("180"), QStringLiteral("270 clockwise")});
    QStringList patterns;
    for (const CalibrationPattern::Entry& entry : CalibrationPattern::All()) {
        patterns << entry.shown;
    }
    texts.SetItems(Pattern, patterns);
    texts.SetSelection(Pattern, 0);
    texts.SetText(Pitch, QStringLiteral("50"));
    // The working copy: optics edits change it in memory, and only OK writes it back to the file.
    settings = CProjectorSettings::Load();
    missing = projector.Missing();
    // Kept for Cancel, because edits may reach the projector while the dialog is still open.
    opticsBefore = projector.Optics();
    if (projector.Screen() != nullptr) {
        // What the projector shows now, whatever the file says.
        settings.SetOptics(CProjectorSettings::Output::Of(*projector.Screen()), opticsBefore);
    }
    // The change handler is connected further down, so filling the list here triggers nothing and
    // the optics of the selected entry have to be shown by an explicit call. When that entry is
    // the projector's own screen, this can already put the orientation pattern up.
    ListScreens();
    OnScreenChosen();

    // After the change has settled: a screen going away is still listed while it is told.
    connect(qApp, &QGuiApplication::screenAdded, this, &CProjectorDlg::ListScreens,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &CProjectorDlg::ListScreens,
            Qt::QueuedConnection);
    // The range test relies on the ids from MirrorH to OffsetY being consecutive and holding
    // optics fields only; an id put between them would be treated as an optics edit.
    connect(&texts, &CControlTexts::changed, this, [this](int id) {
        if (id == Screens) {
            OnScreenChosen();
        } else if (id >= MirrorH && id <= OffsetY) {
            OnOpticsEdited();
        }
    });
    // An id with no push button behind it is skipped, so a button left out of the control table
    // only loses its action.
    auto onClick = [this](int id, void (CProjectorDlg::*handler)()) {
        if (auto* button = qobject_cast<QPushButton*>(Control(id))) {
            connect(button, &QPushButton::clicked, this, handler);
        }
    };
    onClick(ControlId::Ok, &CProjectorDlg::OnOK);
    onClick(ControlId::Cancel, &CProjectorDlg::OnCancel);
    onClick(Feature, &CProjectorDlg::OnFeature);
    onClick(DoseTest, &CProjectorDlg::OnDoseTest);
    onClick(ShowPattern, &CProjectorDlg::OnShowPattern);
    onClick(HidePattern, &CProjectorDlg::OnHidePattern);
    onClick(SavePattern, &CProjectorDlg::OnSavePattern);
}

// Covers a dialog destroyed without OK or Cancel; both of those clear the flag, so the pattern is
// not hidden twice.
CProjectorDlg::~CProjectorDlg() {
    if (testPatternUp) {
        projector.HidePattern();
    }
}

// QDialog calls this for Escape and the close box as well, so they undo the live optics just as
// the Cancel button does. OnCancel then calls the base class version by name, as calling this one
// would recurse without end.
void CProjectorDlg::reject() {
    OnCancel();
}

// A screen that reports neither maker nor model gives just its name and size, as in "DP-2, 1920 x
// 1080".
QString CProjectorDlg::ScreenText(const QScreen& screen) {
    const QString model =
        QStringList{screen.manufacturer(), screen.model()}.join(u' ').simplified();
    const QSize size = DeviceSize(screen);
    return QStringLiteral("%1%2, %3 x %4")
        .arg(screen.name(), model.isEmpty() ? QString() : QStringLiteral(": ") + model)
        .arg(size.width())
        .arg(size.height());
}

// Rebuilds the list, whose rows are: 0 for None, 1 to n for the connected screens in the order of
// the screens member, and n + 1 for the kept output that is not connected. ChosenScreen and
// ChosenOutput decode the selection by the same scheme, so the three must change together.
void CProjectorDlg::ListScreens() {
    // Whatever was chosen stays chosen while it is there, wherever the list puts it.
    const int selection = texts.Selection(Screens);
    // Both this and the chosen screen are worked out against the old list, before it is cleared,
    // since the selection counts in its rows. A negative selection means the list was never
    // filled, and then the projector's present state decides.
    const bool missingChosen = missing && (selection < 0 ? projector.Screen() == nullptr
                                                         : selection == screens.size() + 1);
    QScreen* chosen = selection > 0 && selection <= screens.size() ? screens[selection - 1].data()
                      : selection < 0                              ? projector.Screen()
                                                                   : nullptr;
    screens.clear();
    QStringList items{QStringLiteral("None")};
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen);
        items.append(ScreenText(*screen));
        if (missing && missing->IsOf(*screen)) {
            // It has come back: chosen as itself.
            if (missingChosen) {
                chosen = screen;
            }
            missing.reset();
        }
    }
    if (missing) {
        items.append(missing->Text() + QStringLiteral(" (not connected)"));
    }
    texts.SetItems(Screens, items);
    // A chosen screen that is no longer listed gives -1 and so falls back to None. With two
    // screens connected, the second one is row 2 and a missing output row 3.
    const int at = chosen == nullptr ? -1 : int(screens.indexOf(chosen));
    texts.SetSelection(Screens, at >= 0                    ? at + 1
                                : missing && missingChosen ? int(screens.size()) + 1
                                                           : 0);
}

// Null for None and for the output that is not connected alike; ChosenOutput tells these two
// apart.
QScreen* CProjectorDlg::ChosenScreen() const {
    const int selection = texts.Selection(Screens);
    return selection > 0 && selection <= screens.size() ? screens[selection - 1].data() : nullptr;
}

// Also answers for the kept output while it is not connected, so its optics can be edited and
// saved before it comes back.
std::optional<CProjectorSettings::Output> CProjectorDlg::ChosenOutput() const {
    if (QScreen* screen = ChosenScreen()) {
        return CProjectorSettings::Output::Of(*screen);
    }
    if (missing && texts.Selection(Screens) == screens.size() + 1) {
        return missing;
    }
    return std::nullopt;
}

// The size a mask needs to fill the chosen screen once turned: with one or three quarter turns a
// 1920 x 1080 device takes a 1080 x 1920 mask. Empty when no connected screen is chosen or an
// offset is not valid. It follows the fields, not what the projector has been given.
QSize CProjectorDlg::ChosenField() const {
    QScreen* screen = ChosenScreen();
    const std::optional<COpticsTransform> optics = OpticsOfFields();
    if (screen == nullptr || !optics) {
        return {};
    }
    const QSize device = DeviceSize(*screen);
    return optics->quarterTurns % 2 == 0 ? device : device.transposed();
}

void CProjectorDlg::OnScreenChosen() {
    const std::optional<CProjectorSettings::Output> output = ChosenOutput();
    // Edits were stored under their own output, so going to another screen and back shows them
    // again. This comes before the mask size below, which reads the turn from the fields set here.
    ShowOptics(output ? settings.OpticsOf(*output) : COpticsTransform());
    for (const int id : {MirrorH, MirrorV, Turn, OffsetX, OffsetY}) {
        texts.SetEnabled(id, output.has_value());
    }
    // A dose test's masks fill the device once turned as the optics turn them.
    if (const QSize field = ChosenField(); !field.isEmpty()) {
        texts.SetText(MaskWidth, QString::number(field.width()));
        texts.SetText(MaskHeight, QString::number(field.height()));
    }
}

// Sets all the optics fields as one change. Without the flag, each setter's change signal could
// run OnOpticsEdited on a mix of old and new fields and store that mix for the newly chosen
// output. The single call at the end then handles the complete set.
void CProjectorDlg::ShowOptics(const COpticsTransform& optics) {
    // The fields are being set, not edited.
    showingOptics = true;
    texts.SetChecked(MirrorH, optics.mirrorH);
    texts.SetChecked(MirrorV, optics.mirrorV);
    texts.SetSelection(Turn, optics.quarterTurns);
    texts.SetText(OffsetX, QString::number(optics.offset.x()));
    texts.SetText(OffsetY, QString::number(optics.offset.y()));
    showingOptics = false;
    OnOpticsEdited();
}

std::optional<COpticsTransform> CProjectorDlg::OpticsOfFields() const {
    const std::optional<int> x = Offset(texts, OffsetX);
    const std::optional<int> y = Offset(texts, OffsetY);
    if (!x || !y) {
        return std::nullopt;
    }
    COpticsTransform optics;
    optics.mirrorH = texts.Checked(MirrorH);
    optics.mirrorV = texts.Checked(MirrorV);
    // No selection is -1 and counts as no turn.
    optics.quarterTurns = std::clamp(texts.Selection(Turn), 0, 3);
    optics.offset = QPoint(*x, *y);
    return optics;
}

void CProjectorDlg::OnOpticsEdited() {
    if (showingOptics) {
        return;
    }
    const std::optional<COpticsTransform> optics = OpticsOfFields();
    auto* preview = qobject_cast<CPictureArea*>(Control(OpticsPreview));
    QScreen* screen = ChosenScreen();
    if (!optics) {
        return;  // half typed: the last valid optics stay on show
    }
    // Stored for an output that is not connected too, though there is no screen to preview or to
    // send it to.
    if (const std::optional<CProjectorSettings::Output> output = ChosenOutput()) {
        settings.SetOptics(*output, *optics);
    }
    if (preview != nullptr) {
        if (screen != nullptr) {
            preview->SetImage(Preview(*optics, DeviceSize(*screen)));
        } else {
            preview->Clear();
        }
    }
    // On the screen itself at once, when it is the one the masks go to; during a run only
    // at OK, so that a row's exposure never changes its place halfway.
    if (screen != nullptr && screen == projector.Screen() && !projector.RunActive()) {
        projector.SetOptics(*optics);
        // A pattern the operator asked for is left alone; only an empty screen or the dialog's own
        // orientation pattern gets a new one. The field size is asked after SetOptics because a
        // changed turn swaps its sides. A refusal leaves the flag false, so nothing is hidden
        // later that was never shown.
        if (!projector.PatternShown() || testPatternUp) {
            testPatternUp = projector.ShowPattern(
                CalibrationPattern::Make(CalibrationPattern::Kind::Orientation,
                                         projector.FieldSize(), 0),
                QStringLiteral("orientation"));
        }
    }
}

// Shows what the device would: the pattern is made in mask orientation, turned and mirrored by the
// optics, then drawn at its offset on a black picture of the device's size. Whatever the offset
// pushes over the edge is cut off, as the picture ends there.
QImage CProjectorDlg::Preview(const COpticsTransform& optics, const QSize& device) {
    const QSize field = optics.quarterTurns % 2 == 0 ? device : device.transposed();
    const QImage pattern =
        CalibrationPattern::Make(CalibrationPattern::Kind::Orientation, field, 0);
    QImage shown(device, QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(optics.Origin(field, device), optics.Apply(pattern));
    painter.end();
    // One bit a pixel, so that the picture's fitting keeps one-pixel strokes.
    return shown.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

void CProjectorDlg::OnOK() {
    const std::optional<COpticsTransform> optics = OpticsOfFields();
    // With None chosen the offsets do not matter and may be anything. Past this check optics holds
    // a value whenever there is an output, which the dereferences below depend on.
    if (ChosenOutput() && !optics) {
        target.prompts.Message(kOffsetFault.arg(COpticsTransform::kMaxOffset));
        return;
    }
    QScreen* chosen = ChosenScreen();
    const std::optional<CProjectorSettings::Output> output = ChosenOutput();
    const CProjector::Mode mode =
        texts.Checked(InWindow) ? CProjector::Mode::Window : CProjector::Mode::FullScreen;
    if (output) {
        settings.SetOptics(*output, *optics);
    }
    // Only the dialog's own pattern goes; one put up with the Show button outlives the dialog.
    if (testPatternUp) {
        projector.HidePattern();
        testPatternUp = false;
    }
    // Set before the output, so that a newly chosen screen starts with its own optics and not
    // those of the screen before it.
    if (chosen != nullptr) {
        projector.SetOptics(*optics);
    }
    // The same screen as it is keeps its window, and a pattern the operator put up on it.
    if (chosen != projector.Screen() || mode != projector.OutputMode()) {
        projector.SetOutput(chosen, mode);
    }
    if (chosen == nullptr) {
        // None, or the kept screen still missing: either way what the operator chose.
        projector.SetMissing(output);
    }
    settings.SetChosen(output, mode == CProjector::Mode::Window);
    // Handed over even if saving fails, so an output that comes back later in this session gets
    // the optics edited here.
    projector.Keep(settings);
    QString error;
    // A failed save is only reported: the projector already has the new output, so the dialog
    // still closes as accepted.
    if (!settings.Save(&error)) {
        target.prompts.Message(
            QStringLiteral("Projector: the choice is not kept for the next start: %1.").arg(error));
    }
    accept();
}

void CProjectorDlg::OnCancel() {
    if (testPatternUp) {
        projector.HidePattern();
        testPatternUp = false;
    }
    // Takes back edits that were tried live. Those in the working copy need no undoing, as it was
    // neither saved nor given to the projector.
    projector.SetOptics(opticsBefore);
    QDialog::reject();
}

// A null image tells the caller to stop; the message about the pitch has been shown by then. A
// pitch that is not a plain number reaches Make as -1.
QImage CProjectorDlg::ChosenPattern(const QSize& field) {
    const int index = texts.Selection(Pattern);
    const QList<CalibrationPattern::Entry>& all = CalibrationPattern::All();
    if (index < 0 || index >= all.size()) {
        return {};
    }
    const int pitch = Count(texts, Pitch);
    const QImage pattern = CalibrationPattern::Make(all[index].kind, field, pitch);
    if (pattern.isNull()) {
        target.prompts.Message(
            QStringLiteral("Calibration pattern: the pitch is a whole number of device pixels, "
                           "at least %1.")
                .arg(CalibrationPattern::kMinPitch));
    }
    return pattern;
}

void CProjectorDlg::OnShowPattern() {
    QScreen* screen = ChosenScreen();
    // The null test is needed by itself: with None chosen and no output in use both sides are null
    // and would compare equal.
    if (screen == nullptr || screen != projector.Screen()) {
        target.prompts.Message(QStringLiteral(
            "Calibration pattern: patterns go to the screen the masks go to; choose it and "
            "press OK first."));
        return;
    }
    // Sized by the optics the projector has now, whereas saving a pattern goes by the fields of
    // this dialog.
    const QImage pattern = ChosenPattern(projector.FieldSize());
    if (pattern.isNull()) {
        return;
    }
    // The index is valid here, since ChosenPattern gives a null image when nothing is selected.
    if (!projector.ShowPattern(pattern,
                               CalibrationPattern::All()[texts.Selection(Pattern)].shown)) {
        target.prompts.Message(QStringLiteral(
            "Calibration pattern: not during a run; its masks are what the light goes "
            "through."));
        return;
    }
    // The pattern is now the operator's: later optics edits do not replace it, and closing the
    // dialog leaves it up.
    testPatternUp = false;
}

// Takes down whichever pattern is up. With the screen free again, the next optics edit can bring
// the orientation pattern back.
void CProjectorDlg::OnHidePattern() {
    projector.HidePattern();
    testPatternUp = false;
}

void CProjectorDlg::OnSavePattern() {
    // Any connected screen will do, even one not yet confirmed with OK, because the pattern goes
    // to a file and not to the projector.
    const QSize field = ChosenField();
    if (field.isEmpty()) {
        target.prompts.Message(QStringLiteral(
            "Calibration pattern: choose a connected screen, whose size the mask takes."));
        return;
    }
    const QImage pattern = ChosenPattern(field);
    if (pattern.isNull()) {
        return;
    }
    const QString path = target.prompts.ChooseSaveFile(
        {QStringLiteral("Save Calibration Pattern"),
         target.maskFolder,
         QStringLiteral("pattern.bmp"),
         {QStringLiteral("BMP Files (*.bmp)"), QStringLiteral("All Files (*)")},
         QStringLiteral("bmp")});
    if (path.isEmpty()) {
        return;
    }
    if (const QString fault = CalibrationPattern::SaveAsMask(pattern, path); !fault.isEmpty()) {
        target.prompts.Message(fault);
    }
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
    // The full path is kept for the plan and the field shows just the file name, so the field
    // cannot be read back as the path. Cancelling the file dialog keeps the feature chosen before.
    feature = path;
    texts.SetText(FeatureName, PathText::FileNameOf(path));
}

void CProjectorDlg::OnDoseTest() {
    DoseTest::Plan plan;
    // Unreadable fields enter the plan as -1, and the plan is checked as a whole before the
    // operator is asked for a file name.
    plan.columns = Count(texts, Columns);
    plan.rows = Count(texts, Rows);
    plan.firstMs = Count(texts, FirstTime);
    plan.stepMs = Count(texts, TimeStep);
    plan.maskSize = QSize(Count(texts, MaskWidth), Count(texts, MaskHeight));
    plan.feature = feature;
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
    // Later dose tests saved from this dialog start in the same folder.
    target.logFolder = PathText::FolderOf(path);
    QStringList masks;
    // The masks are written first because the rows are built from the list of files this fills in.
    // If it fails, no log is saved and the list of rows stays as it was.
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
