#include "app/CZELK_LiteDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <QCryptographicHash>
#include <cstdio>
#include "app/CAboutDlg.h"
#include "app/CListHistory.h"
#include "app/CRunTimeView.h"
#include "controls/ControlId.h"
#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "devices/uv/LampModels.h"
#include "devices/valves/CValveSet.h"
#include "hub/CBenchHub.h"
#include "masks/CDDC1100Ctrl.h"
#include "masks/CRunPreview.h"
#include "platform/CBenchConfig.h"
#include "platform/CTimerFdService.h"
#include "projector/CProjector.h"
#include "projector/CProjectorDlg.h"
#include "projector/CProjectorSettings.h"
#include "remote/CRemoteServer.h"
#include "sequence/ActionRows.h"
#include "sequence/ActionScript.h"
#include "sequence/CReportCtrl.h"
#include "sequence/LogFiles.h"
#include "sequence/RowKind.h"
#include "sequence/SequenceFile.h"
#include "serial/CComPortDlg.h"
#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"
#include "ui/CPictureArea.h"
#include "ui/CQtPrompts.h"
#include "ui/CUpDown.h"
#include "view/CRunViewWindow.h"
#include "view/RunPlan.h"

namespace {

QString StringResource(int number) {
    QFile file(QStringLiteral(":/strings.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString key = QString::number(number) + u'\t';
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size());
        }
    }
    return {};
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/icon/zelk-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

// What a close would cut off, then what Yes does; empty when nothing would be cut off.
QString CloseQuestion(bool running, bool shutterOpen, bool listChanged) {
    QStringList says;
    if (listChanged) {
        says << QStringLiteral("The action list has changes that are not saved.");
    }
    if (running) {
        says << (shutterOpen ? QStringLiteral("A sequence is running and the shutter may be open.")
                             : QStringLiteral("A sequence is running."));
    } else if (shutterOpen) {
        says << QStringLiteral("The shutter may be open.");
    }
    if (says.isEmpty()) {
        return {};
    }
    QString does = running       ? QStringLiteral("Stop it, close the shutter and quit")
                   : shutterOpen ? QStringLiteral("Close the shutter and quit")
                                 : QStringLiteral("Quit");
    if (listChanged) {
        does += QStringLiteral(" without saving");
    }
    return says.join(u' ') + u' ' + does + u'?';
}

// A caption with window menu, minimise and close box; no maximise box, and the size is
// fixed where the screen holds the window, since every control has its place in dialog
// units.
constexpr auto kWindowFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

CZELK_LiteDlg::CZELK_LiteDlg(QWidget* parent)
    : QDialog(parent, kWindowFlags),
      m_hub(std::make_unique<CBenchHub>(m_controls, m_rows, *this)),
      m_prompts(std::make_unique<CQtPrompts>(this)) {
    m_hIcon = ProgramIcon();
    m_maskEditor = std::make_unique<CMaskEditor>(
        CMaskEditor::Pictures{m_pPreviewImage, m_bPreviewValid, m_pNewImage, m_bNewValid, m_nNewRow,
                              m_strSavedMask},
        &m_rows, *this, [this](const QString& path) { return Masks().AddMask(path); });
    m_maskEditor->SetBusy([this](const std::function<void()>& work) { Prompts().Busy(work); });
    // The bench reaches both from its thread once it runs, so they are there before it.
    m_projector = std::make_unique<CProjector>(m_hub->Masks());
    m_runPreview = std::make_unique<CRunPreview>(m_rows);
    m_windowTimers = std::make_unique<CTimerFdService>();
    m_runTime = std::make_unique<CRunTimeView>(m_rows);
    m_runTime->SetClock(m_windowTimers.get());
    m_hub->SetProjector(m_projector.get());
    m_hub->FollowRun([preview = m_runPreview.get()](int row) { preview->OnRow(row); });
    m_hub->ReportRun([view = m_runTime.get()](const RunTime::Report& r) { view->OnReport(r); });
    // A mask whose file came back is taken on the hasher's thread; the projector prepares
    // it on the window thread.
    m_hub->OnMaskRegistered([this](const QString& path) {
        QMetaObject::invokeMethod(this, [this, path] { m_projector->MaskRegistered(path); });
    });
}

CZELK_LiteDlg::~CZELK_LiteDlg() {
    // The bench stops first, with the run and every device, so nothing on it reaches the
    // window as it goes. The members then go in the reverse of their order: the mask
    // editor, the binder, the widgets, and last the texts and the rows they all read.
    StopBench();
}

bool CZELK_LiteDlg::OnInitDialog() {
    // The widgets exist and are bound before anything writes a control text.
    BuildWindow();
    BindControls();
    MapCommands();
    MapKeys();

    // The about entry. Window managers on Linux do not take an application's entries
    // into their window menu, so it sits in the window's context menu and on F1.
    if (!StringResource(101).isEmpty()) {
        auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
        connect(f1, &QShortcut::activated, this, &CZELK_LiteDlg::ShowAbout);
    }
    setWindowIcon(m_hIcon);

    // The window's own defaults come before the bench starts, so that a driver's first
    // texts (the lamp's "0" fields, the pressure setpoint) land on a settled window.
    InitDefaults();
    SetupActionList();
    std::copy(std::begin(ControlId::kValveButtons), std::end(ControlId::kValveButtons),
              m_valveButtonId);
    // The bench thread, then every device in its order: the hub keeps that order.
    if (!m_hub->Start()) {
        m_bClosing = true;
        return false;
    }
    StartRemote();
    return true;
}

void CZELK_LiteDlg::StopBench() {
    // No remote request may arrive while the bench goes down.
    if (m_remote) {
        m_remote->Stop();
    }
    m_hub->Shutdown();
}

void CZELK_LiteDlg::StartRemote() {
    QString why;
    const std::optional<CRemoteServer::Options> options = CRemoteServer::FromEnvironment(&why);
    if (options) {
        m_remote = std::make_unique<CRemoteServer>(*m_hub, this, *options);
        if (!m_remote->Start(&why)) {
            m_remote.reset();
        }
    }
    if (!why.isEmpty()) {
        std::fprintf(stderr, "zelk-lite: remote control: %s\n", qPrintable(why));
        // Where the operator looks when remote control that was asked for is off.
        m_controls.SetTip(ControlId::RemoteStatus, why);
    }
    m_controls.SetEnabled(ControlId::RemoteLocal, m_remote != nullptr);
    RemoteStatusChanged();
}

void CZELK_LiteDlg::RemoteStatusChanged() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_controls.SetText(ControlId::RemoteStatus,
                               m_remote ? m_remote->StatusText() : QStringLiteral("Remote: off"));
            m_controls.SetText(ControlId::RemoteLocal, m_remote && m_remote->LocalControl()
                                                           ? QStringLiteral("Release")
                                                           : QStringLiteral("Local control"));
        },
        Qt::QueuedConnection);
}

void CZELK_LiteDlg::LoadSequence(const QByteArray& text, const QString& path,
                                 std::function<void(const CRemoteWindow::Loaded&)> done) {
    QMetaObject::invokeMethod(
        this,
        [this, text, path, done = std::move(done)] {
            m_list->CancelEdit();
            // A first reading that registers no mask: a text LOAD's limits refuse leaves
            // the mask store as it was, not only the list.
            const SequenceFile::ReadResult dry =
                SequenceFile::Read(text, {}, m_strMaskFolder,
                                   {[](const QString&) { return 1; }, [](const QString&) {}});
            if (!dry.headerOk) {
                done({false, QStringLiteral("Not a sequence file."), 0});
                return;
            }
            if (dry.overLongFieldLine > 0) {
                done({false, LogFiles::OverLongFieldText(dry.overLongFieldLine, path).trimmed(), 0,
                      true});
                return;
            }
            if (dry.rowLimitReached) {
                done({false,
                      QStringLiteral("The action list holds at most %1 rows; nothing was loaded.")
                          .arg(SequenceFile::kMaxRows),
                      0, true});
                return;
            }
            QStringList missing;
            const SequenceFile::ReadResult read =
                SequenceFile::Read(text, {}, m_strMaskFolder,
                                   {[this](const QString& mask) { return Masks().AddMask(mask); },
                                    [&missing](const QString& mask) { missing << mask; }});
            m_rows.ReplaceAll(read.rows);
            m_nSelRow = -1;
            NoteSequenceFile(
                {path, path.isEmpty()
                           ? QByteArray()
                           : QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()});
            done({true, {}, static_cast<int>(read.rows.size())});
        },
        Qt::QueuedConnection);
}

void CZELK_LiteDlg::BuildWindow() {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/dialog102.tsv"));
    // The action list and the DMD slot are this window's own kinds of control.
    CControlKinds kinds;
    kinds.Register(QStringLiteral("listview"), [](const CControlTable::Entry&, QWidget* parent) {
        return new CReportCtrl(parent);
    });
    kinds.Register(QStringLiteral("activex"), [](const CControlTable::Entry& e, QWidget* parent) {
        return new CDDC1100Ctrl(e.text, parent);
    });
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10), std::move(kinds));
    // The page keeps every control at its place; on a screen smaller than the window (a
    // 1366 x 768 laptop) it scrolls inside the window instead of running off the screen.
    m_pageArea = new QScrollArea(this);
    m_pageArea->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own between Cancel and the list: a control Tab reaches is scrolled
    // into view by the area anyway.
    m_pageArea->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageArea);
    m_page = std::make_unique<QWidget>();
    m_widgets = builder.Build(m_page.get(), table);
    m_pageArea->setWidget(m_page.get());
    // The page carries the template's font, caption and size; the window takes them.
    setFont(m_page->font());
    // The template pads its caption with blanks to push the date to the right of a
    // Windows title bar; here the title names the file instead.
    m_strTitle = m_page->windowTitle().simplified();
    UpdateTitle();
    FitToScreen();
    m_scriptEcho = qobject_cast<QListWidget*>(Control(ControlId::ScriptEcho));
    m_newPicture = qobject_cast<CPictureArea*>(Control(ControlId::NewPicture));
    m_previewPicture = qobject_cast<CPictureArea*>(Control(ControlId::Preview));
    m_actCombo = qobject_cast<QComboBox*>(Control(ControlId::ActSelector));
    m_lampCombo = qobject_cast<QComboBox*>(Control(ControlId::UvModel));
    m_list = qobject_cast<CReportCtrl*>(Control(ControlId::ActionList));
    m_dmdCtrl = qobject_cast<CDDC1100Ctrl*>(Control(ControlId::DmdControl));
    // The timeline of the list and of the last run, in the free corner above "Clear List":
    // the page's table has no room left in the rows of buttons an operator works from.
    if (QWidget* clearList = Control(ControlId::ScriptClearList)) {
        auto* timeline = new QPushButton(QStringLiteral("Timeline"), clearList->parentWidget());
        timeline->setGeometry(clearList->geometry().translated(0, -clearList->height() - 8));
        timeline->setFont(clearList->font());
        timeline->setToolTip(
            QStringLiteral("The list's plan and the last run against time (Ctrl+T)"));
        timeline->setAccessibleName(QStringLiteral("Timeline"));
        // Ctrl+T is its key: Tab goes through the template's controls only, in its order.
        timeline->setFocusPolicy(Qt::NoFocus);
        connect(timeline, &QPushButton::clicked, this, &CZELK_LiteDlg::ShowTimeline);
    }
}

void CZELK_LiteDlg::ShowTimeline() {
    if (!m_timeline) {
        m_timeline = new CRunViewWindow(this);
        m_timeline->setAttribute(Qt::WA_DeleteOnClose);
        m_timeline->SetIrradiance(qEnvironmentVariable(CBenchConfig::kIrradianceVariable));
    }
    RunPlan::Start start;
    if (m_lampCombo != nullptr) {
        start.lamp = m_lampCombo->currentText().trimmed();
    }
    start.keepShutterAtEnd =
        CBenchConfig::RunEndShutterSetting() == CBenchConfig::RunEndShutter::Keep;
    auto plan = std::make_shared<CTimeline>(RunPlan::FromRows(
        *m_rows.Current(), TextValue::IntOf(m_controls.Text(ControlId::Cycles)), start));
    plan->title = QStringLiteral("the list");
    m_timeline->SetPlan(std::move(plan));
    m_timeline->LoadRun(CRunRecord::Folder(), {});
    m_timeline->show();
    m_timeline->raise();
    m_timeline->activateWindow();
}

void CZELK_LiteDlg::FitToScreen() {
    const QSize page = m_page->size();
    const QScreen* where = screen();
    if (where == nullptr) {
        setFixedSize(page);
        return;
    }
    const QRect available = where->availableGeometry();
    // The window manager's frame, once the window has one, takes room too.
    m_fittedFrame = frameGeometry().size() - geometry().size();
    const QSize room = available.size() - m_fittedFrame;
    if (page.width() <= room.width() && page.height() <= room.height()) {
        setMinimumSize(page);
        setMaximumSize(page);
        resize(page);
        return;
    }
    // A scroll bar along one side takes room from the other.
    const int bar = m_pageArea->verticalScrollBar()->sizeHint().width();
    const bool tall = page.height() > room.height();
    const bool wide = page.width() + (tall ? bar : 0) > room.width();
    const QSize whole = page + QSize(tall ? bar : 0, wide ? bar : 0);
    // Fixed here too: a window manager frames a window it may resize with a grip along
    // its bottom, a frame that grows without the window hearing of it, and the bottom
    // would again be off the screen.
    setFixedSize(whole.boundedTo(room));
    if (isVisible() && !available.contains(frameGeometry())) {
        move(available.topLeft());
    }
}

void CZELK_LiteDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once shown, the frame is known and the window may have moved to another screen.
    QTimer::singleShot(0, this, &CZELK_LiteDlg::FitToScreen);
}

void CZELK_LiteDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // A window manager frames the window after it is shown, and says so only by moving
    // it: fitted before that, the title bar would push the bottom off the screen.
    if (isVisible() && frameGeometry().size() - geometry().size() != m_fittedFrame) {
        QTimer::singleShot(0, this, &CZELK_LiteDlg::FitToScreen);
    }
}

void CZELK_LiteDlg::BindControls() {
    m_binder = std::make_unique<CControlBinder>(m_controls);
    for (auto it = m_widgets.cbegin(); it != m_widgets.cend(); ++it) {
        m_binder->Bind(it.key(), it.value());
    }
}

void CZELK_LiteDlg::OnCommand(int id, const std::function<void()>& handler) {
    // A check box changed through the accessibility interface is toggled without a
    // click; a click toggles it too, so every change of its check is the operator's.
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) {
        connect(box, &QAbstractButton::toggled, this, handler);
    } else if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
        connect(button, &QAbstractButton::clicked, this, handler);
    }
}

void CZELK_LiteDlg::OnRequest(int id, const CBenchHub::Request& request) {
    OnCommand(id, [this, request] { m_hub->Post(request); });
}

void CZELK_LiteDlg::MapCommands() {
    OnCommand(ControlId::Ok, [this] { accept(); });
    OnCommand(ControlId::Cancel, [this] { reject(); });
    OnCommand(ControlId::ActionRun, [this] { OnActionRun(); });
    OnRequest(ControlId::ScriptApply, [](CBenchHub& h) { h.Runner().OnScriptApply(); });
    OnRequest(ControlId::ScriptClear, [](CBenchHub& h) { h.Runner().OnScriptClear(); });
    OnRequest(ControlId::ScriptClearList, [](CBenchHub& h) { h.Runner().OnScriptClearList(); });
    OnRequest(ControlId::Foot, [](CBenchHub& h) { h.Foot().OnFootCheck(); });
    OnCommand(ControlId::Mirror, [this] { m_maskEditor->Mirror(m_nSelRow); });
    OnCommand(ControlId::RotateCw, [this] { m_maskEditor->RotateCw(m_nSelRow); });
    OnCommand(ControlId::RotateCcw, [this] { m_maskEditor->RotateCcw(m_nSelRow); });
    OnCommand(ControlId::Rotate, [this] { m_maskEditor->Rotate(m_nSelRow); });
    OnCommand(ControlId::SaveMask, [this] { m_maskEditor->Save(m_nSelRow); });
    OnCommand(ControlId::Replace, [this] {
        m_history->Record(QStringLiteral("Replace"), [this] { m_maskEditor->Replace(m_nSelRow); });
    });
    OnCommand(ControlId::UvCom, [this] { ReconfigurePort(ControlId::UvCom); });
    OnCommand(ControlId::PressCom, [this] { ReconfigurePort(ControlId::PressCom); });
    OnCommand(ControlId::DmdControl, [this] { OnProjector(); });
    // "Test1", "Center", "Move" and " View cured figure" have no operation.

    // Pressure panel. The step arrows and the arrow keys in the step field step the
    // setpoint; the step text stays as the operator typed it.
    OnRequest(ControlId::PressStatus, [](CBenchHub& h) { h.Press().QueryStatus(); });
    OnRequest(ControlId::PressSet,
              [](CBenchHub& h) { h.ByHand("SET", [&h] { h.Press().SetDesired(); }); });
    if (auto* arrows = qobject_cast<CUpDown*>(Control(ControlId::PressStepSpin))) {
        connect(arrows, &CUpDown::stepped, this, [this](int direction) {
            m_hub->Post([up = direction > 0 ? 1 : 0](CBenchHub& h) { h.Press().StepSetpoint(up); });
        });
    }
    for (const auto& arrowKey : {std::pair{Qt::Key_Up, 1}, std::pair{Qt::Key_Down, 0}}) {
        const int up = arrowKey.second;
        new QShortcut(
            QKeySequence(arrowKey.first), Control(ControlId::PressStep), this,
            [this, up] { m_hub->Post([up](CBenchHub& h) { h.Press().StepSetpoint(up); }); },
            Qt::WidgetShortcut);
    }

    // Valve panel. Each click is queued behind the VALVE rows already posted, so a run and
    // the operator never switch the same port at the same moment.
    for (int i = 0; i < 32; ++i) {
        OnRequest(ControlId::kValveButtons[i], [i](CBenchHub& h) {
            h.ByHand(
                "valve", [&h, i] { h.Valves().ToggleValve(i / 8, i % 8); },
                QStringLiteral("%1.%2").arg(i / 8).arg(i % 8));
        });
    }
    for (int p = 0; p < 4; ++p) {
        OnRequest(ControlId::Port0 + p, [p](CBenchHub& h) {
            h.ByHand(
                "PORT", [&h, p] { h.Valves().TogglePort(p); }, QString::number(p));
        });
    }
    for (int k = 0; k < 6; ++k) {
        OnRequest(ControlId::Act1 + k, [k](CBenchHub& h) {
            h.ByHand(
                "ACT", [&h, k] { h.Valves().ApplyAct(k); }, QString::number(k + 1));
        });
    }
    OnCommand(ControlId::DeviceRun, [this] {
        m_hub->Post([name = m_controls.Text(ControlId::DeviceId)](CBenchHub& h) {
            h.ByHand(
                "RUN", [&h, &name] { h.Valves().ChangeDevice(name); }, name);
        });
    });
    OnCommand(ControlId::Regist, [this] {
        const int k = m_controls.Selection(ControlId::ActSelector);
        CValveSet::RegisterAct(this, k, [this, k](const ValvePattern& values) {
            m_hub->Post([k, values](CBenchHub& h) { h.Valves().RegisterAct(k, values); });
        });
    });
    connect(m_actCombo, &QComboBox::activated, this, [this] { FocusControl(ControlId::UvStatus); });

    // UV panel.
    OnRequest(ControlId::UvControl, [](CBenchHub& h) { h.Uv().ToggleControl(); });
    OnRequest(ControlId::UvLamp, [](CBenchHub& h) { h.Uv().ToggleLamp(); });
    OnRequest(ControlId::UvAuto,
              [](CBenchHub& h) { h.ByHand("AUTO", [&h] { h.Uv().AutoExpose(); }); });
    OnRequest(ControlId::UvManual,
              [](CBenchHub& h) { h.ByHand("MANUAL", [&h] { h.Uv().ToggleShutter(); }); });
    OnRequest(ControlId::UvRead, [](CBenchHub& h) { h.Uv().ReadExposure(); });
    OnRequest(ControlId::UvSet, [](CBenchHub& h) { h.Uv().WriteExposure(); });
    // The up arrow raises the intensity.
    connect(qobject_cast<CUpDown*>(Control(ControlId::UvIntensitySpin)), &CUpDown::stepped, this,
            [this](int direction) {
                m_hub->Post([up = direction > 0](CBenchHub& h) { h.Uv().StepIntensity(up); });
            });
    // Only the operator's choice arrives here: the control texts set the list silently.
    connect(m_lampCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_hub->Post([index](CBenchHub& h) { h.Uv().SetModel(index); }); });
}

void CZELK_LiteDlg::InitDefaults() {
    // The run state starts idle, with its step delay and script text, in the runner.
    m_nSelSubItem = -1;
    m_nSelRow = -1;

    m_controls.SetText(ControlId::Cycles, QStringLiteral("1"));
    m_controls.SetText(ControlId::TimeValue, QStringLiteral("100"));
    m_controls.SetText(ControlId::Cycle, QStringLiteral("0/1"));
    m_controls.SetText(ControlId::Status, QStringLiteral("READY"));
    // DEVICE lists the models the lamp driver knows, and starts on the LC8 as the driver
    // does.
    m_controls.SetItems(ControlId::UvModel, LampModels::DeviceItems());
    m_controls.SetSelection(ControlId::UvModel, 0);

    // Bare mask names in sequence files resolve against the program's folder at first.
    m_strMaskFolder = QCoreApplication::applicationDirPath();
    if (!m_strMaskFolder.isEmpty() && !m_strMaskFolder.endsWith(u'/')) {
        m_strMaskFolder += u'/';
    }
    m_strLogFolder = m_strMaskFolder;

    m_pPreviewDC = m_previewPicture;
    m_rcPreview = m_pPreviewDC->rect();
    m_nPreviewWidth = m_rcPreview.width();
    m_nPreviewHeight = m_rcPreview.height();
    m_bPreviewValid = 0;
    m_pPreviewImage = std::make_unique<CxImage>();

    m_pNewDC = m_newPicture;
    m_rcNew = m_pNewDC->rect();
    m_nNewWidth = m_rcNew.width();
    m_nNewHeight = m_rcNew.height();
    m_bNewValid = 0;
    m_pNewImage = std::make_unique<CxImage>();

    m_nNewRow = -1;
    m_maskEditor->SetViews(m_pPreviewDC, m_pNewDC);
    m_runPreview->SetViews({m_list, m_pPreviewDC, [this] { m_maskEditor->RestorePreview(); }});
    // Notes on the masks it shows go where the operator looks; the screen kept from the
    // last start comes back when it is there.
    m_projector->KeepFocusOn(this);
    m_projector->OnNote(
        [this](const QString& text) { m_controls.SetTip(ControlId::DmdControl, text); });
    connect(m_projector.get(), &CProjector::outputChanged, this,
            &CZELK_LiteDlg::OnProjectorChanged);
    m_projector->SetRunActive([this] { return m_hub->IsRunActive(); });
    m_projector->Restore(CProjectorSettings::Load());
    OnProjectorChanged();

    for (const int id : {ControlId::RotateAngle, ControlId::OffsetAbove, ControlId::OffsetBelow,
                         ControlId::OffsetRight, ControlId::OffsetLeft}) {
        m_controls.SetText(id, QStringLiteral("0"));
    }
    m_controls.SetChecked(ControlId::ViewCured, false);
    m_controls.SetText(ControlId::EditMark, QString());

    m_controls.SetText(ControlId::Script, ActionScript::DefaultScript());

    m_controls.SetItems(ControlId::ScriptEcho, {});
}

void CZELK_LiteDlg::SetupActionList() {
    m_list->Setup(m_rows);
    m_list->SetClock(m_windowTimers.get());
    m_history = std::make_unique<CListHistory>(
        m_rows, CListHistory::Chosen{[this] { return m_nSelRow; },
                                     [this](int row) {
                                         m_nSelRow = std::min(row, m_rows.RowCount() - 1);
                                         if (m_nSelRow >= 0) {
                                             m_list->selectRow(m_nSelRow);
                                         } else {
                                             m_list->clearSelection();
                                         }
                                     }});
    // Undo waits for a run to end: the flag the bench publishes, and the run's end as the
    // window hears of it.
    m_history->SetRunActive([this] { return m_hub->IsRunActive(); });
    connect(m_runTime.get(), &CRunTimeView::stopped, m_history.get(), &CListHistory::RunStopped);
    connect(m_history.get(), &CListHistory::cleanChanged, this, [this](bool clean) {
        if (clean && !m_lastFile.path.isEmpty()) {
            NoteSequenceFile(m_lastFile);
        }
        UpdateTitle();
    });
    connect(m_history.get(), &CListHistory::waitingChanged, this, &CZELK_LiteDlg::UpdateTitle);
    connect(m_runTime.get(), &CRunTimeView::changed, this, [this](const QString& text) {
        m_controls.SetTip(ControlId::Status, text);
        UpdateTitle();
    });
    // Whatever changed, the rows are no longer the file of the last LOAD or SAVE, for the
    // records of the runs that follow.
    const auto changed = [this] { NoteSequenceFile({}); };
    connect(&m_rows, &CActionList::rowsInserted, this, changed);
    connect(&m_rows, &CActionList::rowsRemoved, this, changed);
    connect(&m_rows, &CActionList::rowsReplaced, this, changed);
    connect(&m_rows, &CActionList::rowMoved, this, changed);
    connect(&m_rows, &CActionList::rowsChanged, this, changed);
    connect(&m_rows, &CActionList::rowChanged, this, changed);
    connect(m_list, &CReportCtrl::listClick, this, &CZELK_LiteDlg::OnListClick);
    connect(m_list, &CReportCtrl::chosenByKey, this, &CZELK_LiteDlg::OnListClick);
    connect(m_list, &CReportCtrl::deleteByKey, this, [this](int row) {
        m_nSelRow = row;
        OnRowDelete();
    });
    OnCommand(ControlId::LoadLog, [this] { OnLoadLog(); });
    OnCommand(ControlId::RemoteLocal, [this] {
        if (m_remote) {
            m_remote->SetLocalControl(!m_remote->LocalControl());
        }
    });
    OnCommand(ControlId::SaveLog, [this] { OnSaveLog(); });
    OnCommand(ControlId::RowUp, [this] { OnRowUp(); });
    OnCommand(ControlId::RowDown, [this] { OnRowDown(); });
    OnCommand(ControlId::RowDelete, [this] { OnRowDelete(); });
    OnCommand(ControlId::RowsClear, [this] { OnRowsClear(); });
    OnCommand(ControlId::AddUvOn, [this] { OnAddUvOn(); });
    OnCommand(ControlId::AddUvOff, [this] { OnAddUvOff(); });
    OnCommand(ControlId::AddValve, [this] { OnAddValve(); });
    OnCommand(ControlId::AddPress, [this] { OnAddPress(); });
    OnCommand(ControlId::TimeAll, [this] { OnTimeAll(); });
    OnCommand(ControlId::ToggleAllChecks, [this] { OnToggleAllChecks(); });
    OnCommand(ControlId::AddMask, [this] { OnAddMask(); });
    OnCommand(ControlId::ReloadMask, [this] { OnReloadMask(); });
}

void CZELK_LiteDlg::OnActionRun() {
    // A lab that must name what each run exposed asks at every start; a press that stops a
    // run asks nothing, and the pedal's starts keep what was set before.
    if (qEnvironmentVariable("ZELK_ASK_SAMPLE") == u"1" && !m_hub->IsRunActive()) {
        const std::optional<QString> sample =
            Prompts().AskText(QStringLiteral("Sample for this run's record:"), {});
        if (!sample) {
            return;
        }
        const std::optional<QString> note =
            Prompts().AskText(QStringLiteral("Note for this run's record:"), {});
        if (!note) {
            return;
        }
        m_hub->Post([sample = sample->trimmed(), note = note->trimmed()](CBenchHub& h) {
            h.SetSample(sample, note);
        });
    }
    if (!m_hub->IsRunActive()) {
        const CActionList::Snapshot rows = m_rows.Current();
        const bool masks = std::ranges::any_of(*rows, [](const CActionList::Row& row) {
            return row.checked && RowKindOf(row.cells[CActionList::ColAction]) == RowKind::Mask;
        });
        if (masks && !m_projector->MayRunWithoutOutput(Prompts())) {
            return;
        }
    }
    m_hub->ActionRun();
}

// List editing runs here on the window thread; every operation first commits an edit the
// operator left open, so a half-typed TIME is neither lost nor applied to another row.
void CZELK_LiteDlg::OnLoadLog() {
    m_list->CommitEdit();
    // The loaded rows are in a file; rows the operator had changed before stay unsaved.
    const bool wasClean = m_history->IsClean();
    LogFiles::SequenceFileRef file;
    m_history->Record(QStringLiteral("LOAD"), [this, &file] {
        LogFiles::Load(
            m_rows, Prompts(), [this](const QString& mask) { return Masks().AddMask(mask); },
            m_strLogFolder, m_strMaskFolder, &file);
    });
    if (!file.path.isEmpty()) {
        if (wasClean) {
            m_lastFile = file;
            m_history->SetClean();
        }
        m_strFileName = QFileInfo(file.path).fileName();
        UpdateTitle();
        NoteSequenceFile(file);
    }
}

void CZELK_LiteDlg::OnSaveLog() {
    m_list->CommitEdit();
    LogFiles::SequenceFileRef file;
    if (LogFiles::Save(m_rows, Prompts(), m_strLogFolder, &file)) {
        m_lastFile = file;
        m_history->SetClean();
        m_strFileName = QFileInfo(file.path).fileName();
        UpdateTitle();
        NoteSequenceFile(file);
    }
}

void CZELK_LiteDlg::NoteSequenceFile(const LogFiles::SequenceFileRef& file) {
    const bool saved = !file.path.isEmpty();
    if (!saved && !m_bRowsSaved) {
        return;
    }
    m_bRowsSaved = saved;
    m_hub->Post([file](CBenchHub& h) { h.SetSequenceFile(file.path, file.sha256); });
}

void CZELK_LiteDlg::OnRowUp() {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("UP"),
                      [this] { m_nSelRow = ActionRows::RowUp(m_rows, m_nSelRow); });
}

void CZELK_LiteDlg::OnRowDown() {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("DOWN"),
                      [this] { m_nSelRow = ActionRows::RowDown(m_rows, m_nSelRow); });
}

void CZELK_LiteDlg::OnRowDelete() {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("Del"),
                      [this] { m_nSelRow = ActionRows::RowDelete(m_rows, m_nSelRow); });
}

void CZELK_LiteDlg::OnRowsClear() {
    // A whole sequence typed in by hand goes with one press; Ctrl+Z brings it back, but
    // only in this session.
    if (m_rows.RowCount() > 0 && !m_history->IsClean() &&
        !Prompts().Ask(QStringLiteral("The action list has changes that are not saved. "
                                      "Delete every row?"))) {
        return;
    }
    m_list->CancelEdit();
    m_history->Record(QStringLiteral("Clr"), [this] {
        m_rows.DeleteAll();
        m_nSelRow = -1;
    });
}

void CZELK_LiteDlg::OnAddUvOn() {
    AddRow(QStringLiteral("UV"), QStringLiteral("ON"));
}

void CZELK_LiteDlg::OnAddUvOff() {
    AddRow(QStringLiteral("UV"), QStringLiteral("OFF"));
}

void CZELK_LiteDlg::OnAddValve() {
    // The valve image belongs to the valve driver on the bench thread; the row is added
    // back here when its text arrives.
    m_hub->Ask<QString>([](CBenchHub& h) { return h.Valves().GetValveText(); }, this,
                        [this](const QString& text) { AddRow(QStringLiteral("VALVE"), text); });
}

void CZELK_LiteDlg::OnAddPress() {
    AddRow(QStringLiteral("PRESS"), m_controls.Text(ControlId::PressOutput));
}

void CZELK_LiteDlg::OnTimeAll() {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("Time"), [this] {
        ActionRows::TimeAll(m_rows, m_controls.Text(ControlId::TimeValue));
    });
}

void CZELK_LiteDlg::OnToggleAllChecks() {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("Apply ALL"), [this] { ActionRows::ToggleAllChecks(m_rows); });
}

void CZELK_LiteDlg::OnListClick(int row, int column) {
    m_nSelRow = row;
    m_nSelSubItem = column;
    if (row >= 0 && m_rows.Cell(row, CActionList::ColAction) == u"MASK") {
        ShowPreview(m_rows.Cell(row, CActionList::ColD));
    }
}

void CZELK_LiteDlg::RenumberRows(int from) {
    ActionRows::RenumberRows(m_rows, from);
}

void CZELK_LiteDlg::AddRow(const QString& kind, const QString& name) {
    m_list->CommitEdit();
    m_history->Record(QStringLiteral("Add %1 row").arg(kind), [this, &kind, &name] {
        ActionRows::AddRow(m_rows, ActionRows::AddIndex(m_rows, m_nSelRow), kind, name);
    });
}

void CZELK_LiteDlg::OnAddMask() {
    m_list->CommitEdit();
    const QString path = Prompts().ChooseOpenFile(
        {QStringLiteral("Add Mask File"),
         m_strMaskFolder,
         QStringLiteral("*.bmp"),
         {QStringLiteral("BMP Files (*.bmp)"), QStringLiteral("All Files (*)")},
         {}});
    if (path.isEmpty()) {
        return;
    }
    // The next chooser, and bare mask names in files loaded later, start from here even
    // when this file turns out not to open.
    m_strMaskFolder = PathText::FolderOf(path);
    if (Masks().AddMask(path) == 1) {
        m_history->Record(QStringLiteral("ADD MASK"),
                          [this, &path] { ActionRows::AddMaskRow(m_rows, m_nSelRow, path); });
    }
}

void CZELK_LiteDlg::OnReloadMask() {
    if (m_nSelRow >= 0) {
        Masks().ReloadMask(m_rows.Cell(m_nSelRow, CActionList::ColD));
    }
}

void CZELK_LiteDlg::OnProjector() {
    CProjectorDlg dialog(
        *m_projector,
        {m_rows, Prompts(), [this](const QString& path) { return Masks().AddMask(path); },
         m_strLogFolder, m_strMaskFolder},
        this);
    dialog.exec();
}

void CZELK_LiteDlg::OnProjectorChanged() {
    const std::optional<CProjectorSettings::Output>& missing = m_projector->Missing();
    m_controls.SetText(ControlId::DmdControl,
                       missing ? QStringLiteral("DMD?") : QStringLiteral("DMD"));
    if (!missing && m_controls.Tip(ControlId::DmdControl).contains(u"is not connected")) {
        m_controls.SetTip(ControlId::DmdControl, QString());
    }
    std::optional<CRunRecord::Header::Projector> header;
    if (const QScreen* screen = m_projector->Screen()) {
        const CProjectorSettings::Output output = CProjectorSettings::Output::Of(*screen);
        const QSize size = m_projector->DeviceSize();
        header = CRunRecord::Header::Projector{
            output.name,
            QStringList{output.maker, output.model}.join(u' ').simplified(),
            size.width(),
            size.height(),
            m_projector->OutputMode() == CProjector::Mode::Window,
            m_projector->Optics().Text()};
    }
    m_hub->Post([header, missing = missing ? missing->Text() : QString()](CBenchHub& h) {
        h.SetProjectorHeader(header, missing);
    });
}

CDMDManager& CZELK_LiteDlg::Masks() {
    return m_hub->Masks();
}

void CZELK_LiteDlg::ReconfigurePort(int link) {
    // The record belongs to the bench thread: the dialog edits a copy taken there, and
    // the choice goes back there with the reopen, so the window never waits on a port.
    m_hub->Ask<CComPortUI>(
        [link](CBenchHub& h) { return h.PortSettings(link); }, this,
        [this, link](const CComPortUI& current) {
            CComPortUI chosen = current;
            CComPortDlg dialog(chosen, this);
            if (dialog.exec() != QDialog::Accepted) {
                return;
            }
            m_hub->Post([link, chosen](CBenchHub& h) { h.ReopenLink(link, chosen); });
        });
}

void CZELK_LiteDlg::ShowPreview(const QString& path) {
    m_maskEditor->ShowPreview(path);
}

void CZELK_LiteDlg::FocusControl(int id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (QWidget* w = Control(id)) {
                w->setFocus(Qt::OtherFocusReason);
            }
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void CZELK_LiteDlg::ShowMessage(const QString& text) {
    const auto show = [this, text] {
        // A box opened while the window goes would hold the exit until someone answers it.
        if (m_bClosing) {
            qWarning("%s", qPrintable(text));
            return;
        }
        m_prompts->Message(text);
    };
    if (QThread::currentThread() == thread()) {
        show();
        return;
    }
    QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void CZELK_LiteDlg::SetPrompts(std::unique_ptr<CPrompts> prompts) {
    m_prompts = std::move(prompts);
}

void CZELK_LiteDlg::SetWindowTimers(std::unique_ptr<CTimerService> timers) {
    m_runTime->SetClock(timers.get());
    if (m_list != nullptr) {
        m_list->SetClock(timers.get());
    }
    m_windowTimers = std::move(timers);
}

QString CZELK_LiteDlg::RunTimeText() const {
    return m_runTime->Text();
}

void CZELK_LiteDlg::MapKeys() {
    const auto key = [this](const QKeySequence& keys, auto handler) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, handler);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OnLoadLog(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { OnSaveLog(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { ShowTimeline(); });
    // A text field takes these for its own typing first.
    key(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { OnUndo(); });
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { OnRedo(); });
    // The script is typed line by line; Tab goes on to the buttons beside it.
    if (auto* script = qobject_cast<QPlainTextEdit*>(Control(ControlId::Script))) {
        script->setTabChangesFocus(true);
    }
    // The status line brings the list back to the running row, at a click or a key.
    if (QWidget* status = Control(ControlId::Status)) {
        status->installEventFilter(this);
        for (const auto k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            new QShortcut(
                QKeySequence(k), status, this, [this] { m_list->Follow(); }, Qt::WidgetShortcut);
        }
    }
}

bool CZELK_LiteDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched == Control(ControlId::Status) &&
        m_list != nullptr) {
        m_list->Follow();
    }
    return QDialog::eventFilter(watched, event);
}

void CZELK_LiteDlg::OnUndo() {
    m_list->CommitEdit();
    m_history->Undo();
}

void CZELK_LiteDlg::OnRedo() {
    m_list->CommitEdit();
    m_history->Redo();
}

void CZELK_LiteDlg::UpdateTitle() {
    QString title = m_strTitle;
    if (!m_strFileName.isEmpty()) {
        title += QStringLiteral(" - ") + m_strFileName;
    }
    title += QStringLiteral(" [*]");
    // A minimised window still tells the operator at the other bench when to come back.
    if (m_runTime != nullptr && !m_runTime->Text().isEmpty()) {
        title += QStringLiteral(" - ") + m_runTime->Text();
    }
    // Presses that seem to do nothing get pressed again: each one is said.
    if (const int waiting = m_history != nullptr ? m_history->Waiting() : 0; waiting > 0) {
        title += waiting == 1
                     ? QStringLiteral(" - 1 undo or redo waits for the run's end")
                     : QStringLiteral(" - %1 undos and redos wait for the run's end").arg(waiting);
    }
    setWindowTitle(title);
    setWindowModified(m_history != nullptr && !m_history->IsClean());
}

void CZELK_LiteDlg::ShowAbout() {
    CAboutDlg about(m_hIcon, this);
    about.exec();
}

void CZELK_LiteDlg::contextMenuEvent(QContextMenuEvent* event) {
    const QString entry = StringResource(101);
    if (entry.isEmpty()) {
        return;
    }
    QMenu menu(this);
    menu.addAction(entry, this, &CZELK_LiteDlg::ShowAbout);
    menu.exec(event->globalPos());
}

void CZELK_LiteDlg::done(int result) {
    // OK, Cancel, Esc and the close box all end here, and Quit too.
    if (m_bAsking || (!m_bClosing && !ConfirmClose())) {
        return;
    }
    m_bClosing = true;
    StopBench();
    OnClose();
    QDialog::done(result);
}

bool CZELK_LiteDlg::ConfirmClose() {
    // Read without waiting on the bench: a busy bench must not freeze the close.
    const QString question =
        CloseQuestion(m_hub->IsRunActive(), m_hub->ShutterBelievedOpen(), !m_history->IsClean());
    if (question.isEmpty()) {
        return true;
    }
    m_bAsking = true;
    const bool yes = Prompts().Ask(question);
    m_bAsking = false;
    // A signal that came while the question was open has closed the shutter already, and
    // the window goes whatever the answer.
    return yes || m_bClosing;
}

void CZELK_LiteDlg::Quit() {
    if (m_bClosing) {
        return;
    }
    m_bClosing = true;
    // The bench first, before any dialog unwinds: the shutter closes now.
    StopBench();
    DismissDialogs();
    // Within the question, its own done() goes on once the question's box is gone.
    if (!m_bAsking) {
        done(QDialog::Rejected);
    }
}

void CZELK_LiteDlg::QuitUnderExit() {
    if (m_bClosing) {
        return;
    }
    m_bClosing = true;
    StopBench();
}

void CZELK_LiteDlg::DismissDialogs() {
    // Each gone popup or dialog leaves its stack at once; the bound only guards against
    // one that refuses to go. A popup sits over any dialog, and its own event loop holds
    // the program until it closes.
    for (int i = 0; i < 32; ++i) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this) {
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
}

void CZELK_LiteDlg::OnClose() {
    // The device goes dark with the window.
    m_projector->SetOutput(nullptr, m_projector->OutputMode());
    // Once released, the images are never painted again.
    m_bPreviewValid = 0;
    m_bNewValid = 0;
    m_pPreviewImage.reset();
    m_pNewImage.reset();
    if (m_previewPicture != nullptr) {
        m_previewPicture->Clear();
    }
    if (m_newPicture != nullptr) {
        m_newPicture->Clear();
    }
}
