/*
 * Drives the main window on simulated screens by mouse clicks and calls into its hub, then
 * compares what the projector window shows, pixel by pixel, with images computed here. Each test
 * gets a newly opened window and empty configuration and state folders, so settings and run
 * records start from nothing. Prompts are played by a fake: a test queues its answers before the
 * click that needs them and reads the recorded messages and questions afterwards. The projector
 * dialog is modal, so work inside it runs from a timer while the click that opened it is still
 * waiting.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "platform/CLogWriter.h"
#include "projector/CProjector.h"
#include "projector/CProjectorDlg.h"
#include "projector/CProjectorSettings.h"
#include "projector/CProjectorWindow.h"
#include "projector/CalibrationPattern.h"
#include "projector/DoseTest.h"
#include "sequence/CReportCtrl.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"
#include "tests/masks/MaskFixtures.h"
#include "tests/projector/BesideADevice.h"
#include "ui/CPictureArea.h"

namespace {

// The fill is needed because a QImage built from a size starts with undefined pixels. The format
// matches the one Grab() converts to, since QImage equality also compares formats.
QImage Black(const QSize& size) {
    QImage black(size, QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
}

}  // namespace

// The projector from the main window: the "DMD" button's dialog, a run that projects
// its masks and that the window follows, and the dose test.
class ProjectorWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The settings each start reads and OK writes: the test's own.
    std::unique_ptr<QTemporaryDir> config;
    // Declared after config, whose path it is given, so that on destruction the variable's guard
    // goes before the folder does.
    std::unique_ptr<ScopedEnv> configHome;
    // And the run record, to read the runs' headers back.
    std::unique_ptr<QTemporaryDir> state;
    std::unique_ptr<ScopedEnv> stateHome;

    // The "run" lines recorded so far, first run first.
    QList<QJsonObject> RunHeaders() const {
        // The lines are read back from the files on disk, so whatever the writer still holds has
        // to be flushed first.
        CLogWriter::FlushAll();
        QList<QJsonObject> runs;
        const QDir folder(state->filePath("zelk-lite/runs"));
        // entryList sorts by name unless told otherwise, and lines keep their order within a file,
        // so the order of runs rests on the file names sorting by day.
        for (const QString& day : folder.entryList({"*.jsonl"}, QDir::Files)) {
            QFile file(folder.filePath(day));
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : file.readAll().split('\n')) {
                    // The piece after the last newline is empty. It parses to an empty object
                    // whose "event" is undefined, so it fails the comparison below and needs no
                    // check of its own.
                    const QJsonObject o = QJsonDocument::fromJson(line).object();
                    if (o["event"] == "run") {
                        runs << o;
                    }
                }
            }
        }
        // A refused run leaves no entry here, which lets a test count the runs that really began.
        return runs;
    }
    // Not owned: the fake itself is moved into OpenWindow. The pointer is replaced whenever a
    // window is opened, so answers queued and messages recorded before a Restart() do not carry
    // over.
    CFakePrompts* prompts = nullptr;
    std::unique_ptr<CZELK_LiteDlg> dlg;

    // The window closed and opened again, as at the next start.
    void Restart() {
        // The old window has to be gone before the new one is built. Assigning the result of
        // OpenWindow directly would keep both alive for a while, and the new one could read
        // settings before the old one had finished with them.
        dlg.reset();
        auto fake = std::make_unique<CFakePrompts>();
        prompts = fake.get();
        dlg = OpenWindow(std::move(fake));
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        Settle(*dlg);
    }
    // The id must belong to a button: the cast gives null for other controls, and its result is
    // used unchecked.
    QString Caption(int id) const {
        return qobject_cast<QAbstractButton*>(dlg->Control(id))->text();
    }

    // Presses "DMD" and lets act work the dialog while it is open; then it is closed with
    // OK when act has not closed it.
    void WithDialog(const std::function<void(CProjectorDlg&)>& act) {
        // Stays false when no projector dialog was the active modal widget as the timer fired, so
        // a click that opened nothing fails the test instead of silently skipping act.
        bool ran = false;
        // Queued before the click, because the click does not return while the modal dialog is
        // open. The dialog's own event loop then fires the timer, and act runs inside the
        // mouseClick call below.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CProjectorDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            ran = true;
            act(*dialog);
            // act may already have pressed Ok or Cancel, and a dialog that is closed must not be
            // rejected on top of that. One still open is left through reject(), so a test that
            // wants its choices accepted clicks Ok within act.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        QTest::mouseClick(dlg->Control(ControlId::DmdControl), Qt::LeftButton);
        QVERIFY(ran);
    }
    // Matches by the start of the entry, since the list shows the size after the name: "DMD" finds
    // "DMD, 640 x 400". When nothing matches, the selection stays as it was and Ok is pressed all
    // the same.
    void Choose(const QString& screen) {
        WithDialog([&](CProjectorDlg& dialog) {
            const QStringList items = dialog.Texts().Items(CProjectorDlg::Screens);
            for (int i = 0; i < items.size(); ++i) {
                if (items[i].startsWith(screen)) {
                    dialog.Texts().SetSelection(CProjectorDlg::Screens, i);
                }
            }
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
    }
    // Takes the operator's path: the image is written as a BMP into the test's folder and then
    // added through the button. The returned path is the one to pass to ShowMask or to compare
    // with what was presented.
    QString AddMask(const QString& name, const QImage& image) {
        CxImage file;
        file.SetImage(image);
        const QString path = dir->filePath(name);
        if (!file.Save(path, ImageType::Bmp)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        // Queued ahead of the click, as the button asks for the file while the click is being
        // handled.
        prompts->answers << path;
        QTest::mouseClick(dlg->Control(ControlId::AddMask), Qt::LeftButton);
        // Waits until the device's frame for the mask is ready, then delivers the events queued
        // meanwhile, so that a test can show the mask straight away.
        dlg->Projector().Frames().WaitForPrepared();
        QCoreApplication::processEvents();
        return path;
    }
    // Reads the window back from its screen rather than from the projector's own data, so
    // comparisons cover what is really displayed. A projector window must exist. The conversion to
    // RGB32 lets the result be compared with Black(), Centred() and Placed().
    QImage Grab() {
        CProjectorWindow* w = dlg->Projector().Window();
        return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The expected picture without optics: the mask in the middle and black around it. A 200 x 50
    // mask on 640 x 400 starts at (220, 175). The mask has to fit the device, so a larger one is
    // cropped by the caller first.
    static QImage Centred(const QImage& mask, const QSize& device) {
        QImage expected = Black(device);
        const QImage rgb = mask.convertToFormat(QImage::Format_RGB32);
        const QPoint at((device.width() - rgb.width()) / 2, (device.height() - rgb.height()) / 2);
        for (int y = 0; y < rgb.height(); ++y) {
            for (int x = 0; x < rgb.width(); ++x) {
                expected.setPixel(at + QPoint(x, y), rgb.pixel(x, y));
            }
        }
        return expected;
    }
    // mask as the device shows it through optics, placed as COpticsTransform says.
    static QImage Placed(const QImage& mask, const COpticsTransform& optics, const QSize& device) {
        QImage expected = Black(device);
        const QImage turned = optics.Apply(mask.convertToFormat(QImage::Format_RGB32));
        // The origin is asked for with the mask's size before turning, while the loops below run
        // over the turned image, whose sides may be swapped.
        const QPoint at = optics.Origin(mask.size(), device);
        for (int y = 0; y < turned.height(); ++y) {
            for (int x = 0; x < turned.width(); ++x) {
                // An offset can push part of the mask past the device's edge, and those pixels are
                // dropped.
                if (expected.rect().contains(at + QPoint(x, y))) {
                    expected.setPixel(at + QPoint(x, y), turned.pixel(x, y));
                }
            }
        }
        return expected;
    }
    // The run's row shows by its highlight, not by the operator's selection.
    bool RowHighlighted(int row) const {
        // Both halves matter: a row that is marked as running but is also selected does not count.
        return dlg->ListControl()->RunningRow() == row &&
               !dlg->ListControl()->selectionModel()->isRowSelected(row, {});
    }
    CPictureArea* Preview() const {
        return qobject_cast<CPictureArea*>(dlg->Control(ControlId::Preview));
    }

private slots:
    // The environment is redirected before the window opens, because settings are read at the
    // start. Messages from opening are cleared last, so tests can count from zero.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        config = std::make_unique<QTemporaryDir>();
        configHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        state = std::make_unique<QTemporaryDir>();
        stateHome = std::make_unique<ScopedEnv>("XDG_STATE_HOME", state->path().toLocal8Bit());
        auto fake = std::make_unique<CFakePrompts>();
        prompts = fake.get();
        dlg = OpenWindow(std::move(fake));
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        Settle(*dlg);
        prompts->messages.clear();
    }
    // The window goes first, while the variables still point into the test's folders, so anything
    // it writes on closing lands there. The folders themselves last until the next init() replaces
    // them.
    void cleanup() {
        dlg.reset();
        configHome.reset();
        stateHome.reset();
    }

    // Walks the choice there and back: Ok on "None" opens no projector window, choosing the device
    // opens one, leaving the dialog without Ok keeps it, and "None" takes it away again. The mask
    // width field follows the chosen screen's 640 pixels.
    void theDialogListsTheScreensWithNoneChosen() {
        WithDialog([](CProjectorDlg& dialog) {
            QCOMPARE(dialog.Texts().Items(CProjectorDlg::Screens),
                     (QStringList{"None", "Bench, 1200 x 1100", "DMD, 640 x 400"}));
            QCOMPARE(dialog.Texts().Selection(CProjectorDlg::Screens), 0);
            QVERIFY(!dialog.Texts().Checked(CProjectorDlg::InWindow));
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
        QVERIFY(dlg->Projector().Window() == nullptr);
        Choose("DMD");
        QVERIFY(dlg->Projector().Window() != nullptr);
        // The choice is shown again, by the screen it names.
        WithDialog([](CProjectorDlg& dialog) {
            QCOMPARE(dialog.Texts().Text(CProjectorDlg::Screens), QString("DMD, 640 x 400"));
            QCOMPARE(dialog.Texts().Text(CProjectorDlg::MaskWidth), QString("640"));
        });
        QVERIFY(dlg->Projector().Window() != nullptr);
        Choose("None");
        QVERIFY(dlg->Projector().Window() == nullptr);
    }

    // The optics set in the dialog show on the device at once, on the orientation
    // pattern, and are kept with the screen for the next start; Cancel puts back what was.
    void theChoiceAndItsOpticsAreKeptForTheNextStart() {
        Choose("DMD");
        QVERIFY(QTest::qWaitForWindowExposed(dlg->Projector().Window()));
        COpticsTransform set;
        set.mirrorV = true;
        set.quarterTurns = 3;
        set.offset = QPoint(-21, 8);
        WithDialog([&](CProjectorDlg& dialog) {
            CControlTexts& t = dialog.Texts();
            t.SetChecked(CProjectorDlg::MirrorV, true);
            // The entry's index is the number of quarter turns, so index 3 has to give the
            // quarterTurns of 3 in set.
            t.SetSelection(CProjectorDlg::Turn, 3);
            t.SetText(CProjectorDlg::OffsetX, "-21");
            t.SetText(CProjectorDlg::OffsetY, "8");
            QCOMPARE(dialog.OpticsOfFields().value().Text(), set.Text());
            QVERIFY(dlg->Projector().Optics() == set);
            QVERIFY(dlg->Projector().PatternShown());
            const QSize field = dlg->Projector().FieldSize();
            // Three quarter turns swap the sides, so the 640 x 400 device offers masks a field of
            // 400 x 640.
            QCOMPARE(field, QSize(400, 640));
            QCOMPARE(
                Grab(),
                CProjectorDlg::Preview(set, QSize(640, 400)).convertToFormat(QImage::Format_RGB32));
            QVERIFY(qobject_cast<CPictureArea*>(dialog.Control(CProjectorDlg::OpticsPreview))
                        ->HasImage());
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
        // The dialog's own pattern goes with it.
        QVERIFY(!dlg->Projector().PatternShown());
        QVERIFY(dlg->Projector().Optics() == set);

        // Cancel after a change: the optics as they were, on the device too.
        WithDialog([&](CProjectorDlg& dialog) {
            QCOMPARE(dialog.Texts().Text(CProjectorDlg::OffsetX), QString("-21"));
            dialog.Texts().SetChecked(CProjectorDlg::MirrorH, true);
            // Shows that the change reached the projector before Cancel. Without this, the check
            // after the dialog would also pass if the box did nothing.
            QVERIFY(dlg->Projector().Optics().mirrorH);
            QTest::mouseClick(dialog.Control(ControlId::Cancel), Qt::LeftButton);
        });
        QVERIFY(dlg->Projector().Optics() == set);

        // Nothing is set again from here on, so the screen and optics found below can only come
        // from the saved settings.
        Restart();
        QVERIFY(dlg->Projector().Window() != nullptr);
        QCOMPARE(dlg->Projector().Screen(), VirtualScreens::Named("DMD"));
        QVERIFY(dlg->Projector().Optics() == set);
        QCOMPARE(Caption(ControlId::DmdControl), QString("DMD"));
        const QImage mask = MaskFixtures::Mono(90, 40);
        const QString path = AddMask("a.bmp", mask);
        dlg->Hub().Call([&](CBenchHub& h) { QCOMPARE(h.ShowMask(path), 1); });
        // Retried because the hub call reports that the mask was taken, while the window is
        // painted later through the event loop.
        QTRY_COMPARE(Grab(), Placed(mask, set, QSize(640, 400)));

        // None is kept as well.
        Choose("None");
        Restart();
        QVERIFY(dlg->Projector().Window() == nullptr);
        QVERIFY(!dlg->Projector().Missing().has_value());
    }

    // A screen kept from the last start that is not there: the DMD button says so, the
    // dialog lists it, and a run of MASK rows asks once before it starts.
    void aKeptScreenThatIsMissingAsksBeforeARunOfMasks() {
        // Saved to the test's own configuration folder, then picked up by Restart(), which stands
        // for a start with the screen unplugged.
        CProjectorSettings kept;
        const CProjectorSettings::Output gone{"HDMI-9", "Acme", "DLP 6500"};
        kept.SetChosen(gone, false);
        QVERIFY(kept.Save());
        Restart();
        QVERIFY(dlg->Projector().Window() == nullptr);
        QCOMPARE(Caption(ControlId::DmdControl), QString("DMD?"));
        QVERIFY(
            dlg->Control(ControlId::DmdControl)->toolTip().contains(CProjector::MissingText(gone)));
        WithDialog([](CProjectorDlg& dialog) {
            QCOMPARE(dialog.Texts().Text(CProjectorDlg::Screens),
                     QString("HDMI-9: Acme DLP 6500 (not connected)"));
        });

        // No MASK row: nothing to ask. Rows long enough that a run ends only when stopped.
        QTest::mouseClick(dlg->Control(ControlId::AddUvOn), Qt::LeftButton);
        dlg->ActionList().SetCell(0, CActionList::ColTime, "60000");
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        // The caption names the state, not what the next press does: "Action:Start" while a run is
        // active, "Action:Stop" once it has ended.
        QTRY_COMPARE(Caption(ControlId::ActionRun), QString("Action:Start"));
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(Caption(ControlId::ActionRun), QString("Action:Stop"));
        QVERIFY(prompts->questions.isEmpty());

        AddMask("a.bmp", MaskFixtures::Mono(20, 20));
        dlg->ActionList().SetCell(0, CActionList::ColTime, "60000");
        // Answering no must leave the run unstarted: one question is asked, the hub stays idle and
        // the caption does not change.
        prompts->yesNo << false;
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QCOMPARE(prompts->questions, QStringList{CProjector::RunWithoutOutputQuestion(gone)});
        QCoreApplication::processEvents();
        QVERIFY(!dlg->Hub().IsRunActive());
        QCOMPARE(Caption(ControlId::ActionRun), QString("Action:Stop"));

        // A yes is queued for both rounds, though only the first uses it. Should the second ask
        // after all, it would get its answer and the count of questions below would show it.
        for (int run = 0; run < 2; ++run) {
            prompts->yesNo << true;
            QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
            QTRY_COMPARE(Caption(ControlId::ActionRun), QString("Action:Start"));
            QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
            QTRY_COMPARE(Caption(ControlId::ActionRun), QString("Action:Stop"));
        }
        // Asked once more, the first time: the second run asks nothing.
        QCOMPARE(prompts->questions.size(), 2);
        const QList<QJsonObject> runs = RunHeaders();
        // The UV run and the two accepted mask runs. The refused start wrote no header.
        QCOMPARE(runs.size(), 3);
        for (const QJsonObject& run : runs) {
            // The header states outright that there was no projector and names the absent screen,
            // for the UV run too, which had no masks and asked nothing.
            QVERIFY(run.contains("projector") && run["projector"].isNull());
            QCOMPARE(run["projector_missing"].toString(), QString("HDMI-9: Acme DLP 6500"));
        }

        // OK with it still chosen keeps it for the next start.
        WithDialog([](CProjectorDlg& dialog) {
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
        QVERIFY(CProjectorSettings::Load().Chosen().value() == gone);
    }

    // A calibration pattern from the dialog stays on the device once it has closed, and
    // saves as a one-bit mask of the device's size.
    void aCalibrationPatternStaysAndSaves() {
        Choose("DMD");
        QVERIFY(QTest::qWaitForWindowExposed(dlg->Projector().Window()));
        const QString saved = dir->filePath("grid.bmp");
        // The answer to the save prompt, which appears while the dialog is still open.
        prompts->answers << saved;
        WithDialog([](CProjectorDlg& dialog) {
            CControlTexts& t = dialog.Texts();
            t.SetSelection(CProjectorDlg::Pattern, 1);  // the grid
            t.SetText(CProjectorDlg::Pitch, "40");
            QTest::mouseClick(dialog.Control(CProjectorDlg::ShowPattern), Qt::LeftButton);
            QTest::mouseClick(dialog.Control(CProjectorDlg::SavePattern), Qt::LeftButton);
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
        QVERIFY2(prompts->messages.isEmpty(), qPrintable(prompts->messages.join('\n')));
        // Built with the same kind, size and pitch as were entered in the dialog, so device and
        // file are both held against one reference.
        const QImage grid =
            CalibrationPattern::Make(CalibrationPattern::Kind::Grid, QSize(640, 400), 40);
        QVERIFY(dlg->Projector().PatternShown());
        QCOMPARE(Grab(), grid.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(MaskFixtures::BmpBitCount(saved), 1);
        QCOMPARE(QImage(saved).convertToFormat(QImage::Format_RGB32),
                 grid.convertToFormat(QImage::Format_RGB32));
        // Hiding takes effect without Ok: the dialog is left through reject() and the device still
        // goes black.
        WithDialog([](CProjectorDlg& dialog) {
            QTest::mouseClick(dialog.Control(CProjectorDlg::HidePattern), Qt::LeftButton);
        });
        QTRY_COMPARE(Grab(), Black(QSize(640, 400)));
    }

    // During a run the device shows its masks only: no pattern goes up, and the optics
    // change at OK, not halfway through a row.
    void noPatternGoesUpDuringARun() {
        Choose("DMD");
        QVERIFY(QTest::qWaitForWindowExposed(dlg->Projector().Window()));
        const QImage mask = MaskFixtures::Mono(200, 50);
        AddMask("wide.bmp", mask);
        dlg->ActionList().SetCell(0, CActionList::ColTime, "60000");
        // Created after the mask was added, so the counts below cover the run alone. The first
        // signal is the row's mask going up.
        QSignalSpy presented(&dlg->Projector(), &CProjector::presented);
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(presented.size(), 1);
        WithDialog([&](CProjectorDlg& dialog) {
            dialog.Texts().SetChecked(CProjectorDlg::MirrorH, true);
            // The box is ticked but the projector still has its old optics, unlike with no run
            // active, when a change in the dialog applies immediately.
            QVERIFY(dlg->Projector().Optics().IsIdentity());
            QTest::mouseClick(dialog.Control(CProjectorDlg::ShowPattern), Qt::LeftButton);
            QCOMPARE(prompts->messages.size(), 1);
            QVERIFY(prompts->messages[0].startsWith("Calibration pattern: not during a run"));
            QVERIFY(!dlg->Projector().PatternShown());
            // Gives a presentation that was queued by mistake the chance to arrive before the
            // count is checked.
            QCoreApplication::processEvents();
            QCOMPARE(presented.size(), 1);
            QCOMPARE(Grab(), Centred(mask, QSize(640, 400)));
            QTest::mouseClick(dialog.Control(ControlId::Ok), Qt::LeftButton);
        });
        QVERIFY(dlg->Projector().Optics().mirrorH);
        // The run is still active here: after Ok the mask already on the device is shown again,
        // mirrored left to right. It stays centred because no offset was set.
        QTRY_COMPARE(Grab(), Centred(mask.mirrored(true, false), QSize(640, 400)));
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(Grab(), Black(QSize(640, 400)));
        // The run's header names the screen its masks went to, as it was when it began.
        const QList<QJsonObject> runs = RunHeaders();
        QCOMPARE(runs.size(), 1);
        // Compared as compact text, which works because QJsonObject keeps its keys sorted. The
        // optics read "mirror=none" although the mirror was switched on during this run.
        QCOMPARE(
            QJsonDocument(runs[0]["projector"].toObject()).toJson(QJsonDocument::Compact),
            QByteArray(R"({"height":400,"model":"","name":"DMD",)"
                       R"("optics":"mirror=none turn=0 offset=0,0","width":640,"window":false})"));
        QVERIFY(!runs[0].contains("projector_missing"));
    }

    // "ACTION RUN" with the device chosen: the row's mask on the device, the row
    // highlighted and its mask in " Preview "; the stop darkens the device and gives the
    // list and the preview back.
    void aRunProjectsItsMasksAndTheWindowFollows() {
        Choose("DMD");
        QVERIFY(QTest::qWaitForWindowExposed(dlg->Projector().Window()));
        // The main window must hold the focus before the run, so that the same check after the
        // mask is up proves the projection did not take it.
        QTRY_COMPARE(QGuiApplication::focusWindow(), dlg->windowHandle());
        const QImage mask = MaskFixtures::Mono(200, 50);
        const QString path = AddMask("wide.bmp", mask);
        dlg->ActionList().SetCell(0, CActionList::ColTime, "60000");

        QSignalSpy presented(&dlg->Projector(), &CProjector::presented);
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QTRY_VERIFY(!presented.isEmpty());
        QCOMPARE(qvariant_cast<CProjector::Presented>(presented.at(0).at(0)).path, path);
        QCOMPARE(Grab(), Centred(mask, QSize(640, 400)));
        QTRY_VERIFY(RowHighlighted(0));
        QTRY_VERIFY(Preview()->HasImage());
        const QSize area = Preview()->contentsRect().size();
        // The preview keeps the mask's 4:1 shape within its area: one 300 wide and at least 75
        // high would show it at 300 x 75.
        QCOMPARE(Preview()->Image().size(), QSize(200, 50).scaled(area, Qt::KeepAspectRatio));
        QCOMPARE(QGuiApplication::focusWindow(), dlg->windowHandle());

        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        // Stopping presents once more, with an empty path standing for the dark device.
        QTRY_COMPARE(presented.size(), 2);
        QVERIFY(qvariant_cast<CProjector::Presented>(presented.at(1).at(0)).path.isEmpty());
        QCOMPARE(Grab(), Black(QSize(640, 400)));
        QTRY_COMPARE(dlg->ListControl()->RunningRow(), -1);
        QVERIFY(!Preview()->HasImage());
    }

    // The runner holds a row whose mask the store lost; the device keeps what it shows.
    void aMaskTheStoreLostChangesNothing() {
        Choose("DMD");
        QVERIFY(QTest::qWaitForWindowExposed(dlg->Projector().Window()));
        const QImage first = MaskFixtures::Mono(64, 64);
        const QString a = AddMask("a.bmp", first);
        const QString b = AddMask("b.bmp", MaskFixtures::Mono(30, 90));
        // The file is deleted first, so that the reload finds nothing and the store drops a mask
        // whose row is still in the list.
        QVERIFY(QFile::remove(b));
        dlg->Masks().ReloadMask(b);
        QCOMPARE(prompts->messages, QStringList{"No File: b.bmp"});

        QSignalSpy presented(&dlg->Projector(), &CProjector::presented);
        dlg->Hub().Call([&](CBenchHub& h) {
            // ShowMask returns 1 for a mask it can show and 0 for one the store no longer has.
            // Only the first may lead to a presentation.
            QCOMPARE(h.ShowMask(a), 1);
            QCOMPARE(h.ShowMask(b), 0);
        });
        QTRY_COMPARE(presented.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(presented.size(), 1);
        QCOMPARE(Grab(), Centred(first, QSize(640, 400)));

        // A mask wider than the device: its centre, and the DMD button says so.
        const QImage wide = MaskFixtures::Mono(700, 20);
        const QString c = AddMask("c.bmp", wide);
        dlg->Hub().Call([&](CBenchHub& h) { QCOMPARE(h.ShowMask(c), 1); });
        QTRY_COMPARE(presented.size(), 2);
        // The mask is 60 pixels too wide, so 30 columns are lost on either side and columns 30 to
        // 669 remain. Its 20 rows start at y = 190.
        QCOMPARE(Grab(), Centred(wide.copy(30, 0, 640, 20), QSize(640, 400)));
        QTRY_VERIFY(dlg->Control(ControlId::DmdControl)->toolTip().contains("c.bmp (700 x 20)"));

        // Closing the window (past the question about the unsaved rows) darkens the device.
        prompts->yesNo << true;
        // The window object still exists after this. The projector window has to go on closing,
        // not on destruction.
        dlg->reject();
        QVERIFY(dlg->Projector().Window() == nullptr);
    }

    // A 2 x 2 dose test on the device's resolution: one mask per cell, each lit in its
    // cell only, exposed at rising times, loaded as LOAD would.
    void theDoseTestBuildsAnOrdinarySequence() {
        Choose("DMD");
        const QString log = dir->filePath("resin.log");
        // The path asked for is the log's. The masks are stored beside it and take their names
        // from its base name, as in "resin_dose01.bmp".
        prompts->answers << log;
        WithDialog([](CProjectorDlg& dialog) {
            CControlTexts& t = dialog.Texts();
            t.SetText(CProjectorDlg::Columns, "2");
            t.SetText(CProjectorDlg::Rows, "2");
            t.SetText(CProjectorDlg::FirstTime, "200");
            t.SetText(CProjectorDlg::TimeStep, "150");
            QTest::mouseClick(dialog.Control(CProjectorDlg::DoseTest), Qt::LeftButton);
        });
        QVERIFY2(prompts->messages.isEmpty(), qPrintable(prompts->messages.join('\n')));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files),
                 (QStringList{"resin.log", "resin_dose01.bmp", "resin_dose02.bmp",
                              "resin_dose03.bmp", "resin_dose04.bmp"}));
        const CActionList& rows = dlg->ActionList();
        // Three rows for each of the four cells: MASK, then ON, then OFF. Cell 3 therefore starts
        // at row 9.
        QCOMPARE(rows.RowCount(), 12);
        for (int cell = 0; cell < 4; ++cell) {
            const QString mask = dir->filePath(QString("resin_dose0%1.bmp").arg(cell + 1));
            QCOMPARE(rows.Cell(cell * 3, CActionList::ColAction), QString("MASK"));
            QCOMPARE(rows.Cell(cell * 3, CActionList::ColD), mask);
            QCOMPARE(rows.Cell(cell * 3 + 1, CActionList::ColName), QString("ON"));
            // The exposures rise by the step from cell to cell: 200, 350, 500 and 650.
            QCOMPARE(rows.Cell(cell * 3 + 1, CActionList::ColTime),
                     QString::number(200 + 150 * cell));
            QCOMPARE(rows.Cell(cell * 3 + 2, CActionList::ColName), QString("OFF"));
            QCOMPARE(dlg->Masks().ShowMask(mask), 1);
            QCOMPARE(MaskFixtures::BmpBitCount(mask), 1);
            // Lit inside its own quarter of the 640 x 400 device only: a centred square of
            // half the cell's height.
            const QImage read(mask);
            QCOMPARE(read.size(), QSize(640, 400));
            // Cells are numbered along the row first: cell 1 starts at (320, 0), cell 2 at (0,
            // 200) and cell 3 at (320, 200).
            const QRect cellRect(cell % 2 * 320, cell / 2 * 200, 320, 200);
            // QRect::center() rounds down for even sizes, hence 49 and not 50. Cell 0 has its
            // centre at (159, 99), so the square starts at (110, 50) and ends at (209, 149), with
            // equal margins on opposite sides.
            const QRect square(cellRect.center() - QPoint(49, 49), QSize(100, 100));
            // Every third pixel in both directions is enough to tell the square from its
            // surroundings and keeps the number of checks down.
            for (int y = 0; y < 400; y += 3) {
                for (int x = 0; x < 640; x += 3) {
                    const bool lit = qGray(read.pixel(x, y)) > 128;
                    QVERIFY2(lit == square.contains(x, y),
                             qPrintable(QString("%1,%2").arg(x).arg(y)));
                }
            }
        }
        // Registered as LOAD registers them, and so prepared for the device.
        dlg->Projector().Frames().WaitForPrepared();
        QVERIFY(dlg->Projector().Frames().Find(dir->filePath("resin_dose04.bmp")) != nullptr);
    }

    // Each row spoils one field and leaves the others at workable values. The number of rows stays
    // at the dialog's default; with two rows, 51 columns would make 102 cells.
    void aDoseTestThatCannotBeBuiltSaysWhy_data() {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("width");
        QTest::newRow("no columns") << "0"
                                    << "200"
                                    << "640";
        QTest::newRow("more than a hundred cells") << "51"
                                                   << "200"
                                                   << "640";
        QTest::newRow("shorter than the runner's slot") << "2"
                                                        << "5"
                                                        << "640";
        // The first time is the digit 2 followed by two capital letters O, not zeros.
        QTest::newRow("not a number") << "2"
                                      << "2OO"
                                      << "640";
        QTest::newRow("mask larger than a device") << "2"
                                                   << "200"
                                                   << "9000";
    }
    void aDoseTestThatCannotBeBuiltSaysWhy() {
        QFETCH(QString, columns);
        QFETCH(QString, first);
        QFETCH(QString, width);
        // Queued although it should not be used: if the dialog did ask for a file, it would get
        // one, and the checks on asked and on the folder would fail.
        prompts->answers << dir->filePath("resin.log");
        WithDialog([&](CProjectorDlg& dialog) {
            dialog.Texts().SetText(CProjectorDlg::Columns, columns);
            dialog.Texts().SetText(CProjectorDlg::FirstTime, first);
            dialog.Texts().SetText(CProjectorDlg::MaskWidth, width);
            QTest::mouseClick(dialog.Control(CProjectorDlg::DoseTest), Qt::LeftButton);
        });
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(prompts->messages[0].startsWith("Dose test: "));
        // The refusal comes before the file prompt, so a dose test that cannot be built costs the
        // operator one message and leaves neither files nor rows behind.
        QVERIFY(prompts->asked.isEmpty());
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
        QCOMPARE(dlg->ActionList().RowCount(), 0);
    }
};

// No QApplication is made here, because the simulated screens are set through QT_QPA_PLATFORM,
// which Qt reads when the application object is constructed.
int main(int argc, char** argv) {
    return VirtualScreens::RunBesideADevice<ProjectorWindowTest>(argc, argv);
}

#include "ProjectorWindowTest.moc"
