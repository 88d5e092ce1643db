#include "app/CZELK_LiteDlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QThread>

#include "app/CAboutDlg.h"
#include "app/CControlBinder.h"
#include "app/CControlTable.h"
#include "app/CDialogBuilder.h"
#include "app/CPictureArea.h"
#include "app/CQtPrompts.h"
#include "app/CUpDown.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveSet.h"
#include "masks/CDDC1100Ctrl.h"
#include "platform/CPpdevPort.h"
#include "sequence/ActionRows.h"
#include "sequence/ActionScript.h"
#include "sequence/CReportCtrl.h"
#include "sequence/LogFiles.h"
#include "sequence/PathText.h"
#include "serial/CComPortDlg.h"
#include "serial/SerialLink.h"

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

// A caption with window menu, minimise and close box; no maximise box, and the size is
// fixed, since every control has its place in dialog units.
constexpr auto kWindowFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

CZELK_LiteDlg::CZELK_LiteDlg(QWidget* parent)
    : QDialog(parent, kWindowFlags), m_prompts(std::make_unique<CQtPrompts>(this)) {
    m_hIcon = ProgramIcon();
    m_maskEditor = std::make_unique<CMaskEditor>(
        CMaskEditor::Pictures{m_pPreviewImage, m_bPreviewValid, m_pNewImage, m_bNewValid, m_nNewRow,
                              m_strSavedMask},
        &m_rows, *this, [this](const QString& path) { return m_dmd.AddMask(path); });
}

CZELK_LiteDlg::~CZELK_LiteDlg() {
    // On the bench thread: the pedal first, so that it cannot start a run once the run
    // is stopped; then the run, so that no step reaches a member that is going away; then
    // the devices in the reverse of their order, each driver before the port it uses
    // (within 800 ms of start-up the pressure driver's first query is still armed).
    m_bench.Call([this] {
        m_foot.Stop();
        m_runner.Shutdown();
        m_valve.CloseDevice();
        m_press.CancelTimer();
        m_pressPort.Release();
        m_uv.CancelTimers();
        m_uvPort.Release();
    });
    m_bench.Stop();
    // The bound controls go in the reverse of their order, before the device objects.
    delete m_dmdCtrl;
    delete m_list;
    delete m_lampCombo;
    delete m_actCombo;
    delete m_previewPicture;
    delete m_newPicture;
    delete m_scriptEcho;
}

bool CZELK_LiteDlg::OnInitDialog() {
    // 1. Controls created and bound.
    BuildWindow();
    BindControls();
    MapCommands();
    m_bench.Start();
    if (m_bench.SchedulingNote().contains(u"refused")) {
        qInfo("%s", qPrintable(m_bench.SchedulingNote()));
    }

    // 2. The about entry. Window managers on Linux do not take an application's entries
    // into their window menu, so it sits in the window's context menu and on F1.
    if (!StringResource(101).isEmpty()) {
        auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
        connect(f1, &QShortcut::activated, this, &CZELK_LiteDlg::ShowAbout);
    }

    // 3. The window icon.
    setWindowIcon(m_hIcon);

    // 4 to 11.
    InitDefaults();
    SetupActionList();
    InitFootSwitch();
    // The mask store is filled from the window (LOAD, ADD MASK, Replace) and only read by
    // the runner, so it is ready before the window takes its first click.
    m_dmd.Init(this);
    OpenSerialPorts();
    m_bench.Post([this] {
        m_uv.SetTimers(m_bench.Timers());
        m_uv.Init(this, &m_uvPort);
        m_controls.SetText(ControlId::UvIntensity, QStringLiteral("0"));
        m_controls.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
    });
    m_bench.Post([this] {
        m_press.SetTimers(m_bench.Timers());
        m_press.Init(this, &m_pressPort);
    });
    std::copy(std::begin(ControlId::kValveButtons), std::end(ControlId::kValveButtons),
              m_valveButtonId);
    m_bench.Post([this] { m_valve.Attach(this); });
    return true;
}

void CZELK_LiteDlg::BuildWindow() {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/dialog102.tsv"));
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10));
    m_widgets = builder.Build(this, table);
    m_scriptEcho = qobject_cast<QListWidget*>(Control(ControlId::ScriptEcho));
    m_newPicture = qobject_cast<CPictureArea*>(Control(ControlId::NewPicture));
    m_previewPicture = qobject_cast<CPictureArea*>(Control(ControlId::Preview));
    m_actCombo = qobject_cast<QComboBox*>(Control(ControlId::ActSelector));
    m_lampCombo = qobject_cast<QComboBox*>(Control(ControlId::UvModel));
    m_list = qobject_cast<CReportCtrl*>(Control(ControlId::ActionList));
    m_dmdCtrl = qobject_cast<CDDC1100Ctrl*>(Control(ControlId::DmdControl));
}

void CZELK_LiteDlg::BindControls() {
    m_binder = new CControlBinder(m_controls, this);
    for (auto it = m_widgets.cbegin(); it != m_widgets.cend(); ++it) {
        m_binder->Bind(it.key(), it.value());
    }
}

void CZELK_LiteDlg::OnCommand(int id, const std::function<void()>& handler) {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
        connect(button, &QAbstractButton::clicked, this, handler);
    }
}

void CZELK_LiteDlg::MapCommands() {
    OnCommand(ControlId::Ok, [this] { accept(); });
    OnCommand(ControlId::Cancel, [this] { reject(); });
    OnCommand(ControlId::ActionRun, [this] { OnActionRun(); });
    OnCommand(ControlId::ScriptApply,
              [this] { m_bench.Post([this] { m_runner.OnScriptApply(); }); });
    OnCommand(ControlId::ScriptClear,
              [this] { m_bench.Post([this] { m_runner.OnScriptClear(); }); });
    OnCommand(ControlId::ScriptClearList,
              [this] { m_bench.Post([this] { m_runner.OnScriptClearList(); }); });
    OnCommand(ControlId::Foot, [this] { OnFootCheck(); });
    OnCommand(ControlId::Mirror, [this] { m_maskEditor->Mirror(m_nSelRow); });
    OnCommand(ControlId::RotateCw, [this] { m_maskEditor->RotateCw(m_nSelRow); });
    OnCommand(ControlId::RotateCcw, [this] { m_maskEditor->RotateCcw(m_nSelRow); });
    OnCommand(ControlId::Rotate, [this] { m_maskEditor->Rotate(m_nSelRow); });
    OnCommand(ControlId::SaveMask, [this] { m_maskEditor->Save(m_nSelRow); });
    OnCommand(ControlId::Replace, [this] { m_maskEditor->Replace(m_nSelRow); });
    OnCommand(ControlId::UvCom, [this] { ReconfigurePort(ControlId::UvCom); });
    OnCommand(ControlId::PressCom, [this] { ReconfigurePort(ControlId::PressCom); });
    // "Test1", "Center", "Move" and " View cured figure" have no operation.

    // Pressure panel. The step arrows and the arrow keys in the step field step the
    // setpoint; the step text stays as the operator typed it.
    OnCommand(ControlId::PressStatus, [this] { m_bench.Post([this] { m_press.QueryStatus(); }); });
    OnCommand(ControlId::PressSet, [this] { m_bench.Post([this] { m_press.SetDesired(); }); });
    if (auto* arrows = qobject_cast<CUpDown*>(Control(ControlId::PressStepSpin))) {
        connect(arrows, &CUpDown::stepped, this, [this](int direction) {
            m_bench.Post([this, direction] { m_press.StepSetpoint(direction > 0 ? 1 : 0); });
        });
    }
    for (const auto& arrowKey : {std::pair{Qt::Key_Up, 1}, std::pair{Qt::Key_Down, 0}}) {
        const int up = arrowKey.second;
        new QShortcut(
            QKeySequence(arrowKey.first), Control(ControlId::PressStep), this,
            [this, up] { m_bench.Post([this, up] { m_press.StepSetpoint(up); }); },
            Qt::WidgetShortcut);
    }

    // Valve panel. Each click is queued behind the VALVE rows already posted, so a run and
    // the operator never switch the same port at the same moment.
    for (int i = 0; i < 32; ++i) {
        OnCommand(ControlId::kValveButtons[i],
                  [this, i] { m_bench.Post([this, i] { m_valve.ToggleValve(i / 8, i % 8); }); });
    }
    for (int p = 0; p < 4; ++p) {
        OnCommand(ControlId::Port0 + p,
                  [this, p] { m_bench.Post([this, p] { m_valve.TogglePort(p); }); });
    }
    for (int k = 0; k < 6; ++k) {
        OnCommand(ControlId::Act1 + k,
                  [this, k] { m_bench.Post([this, k] { m_valve.ApplyAct(k); }); });
    }
    OnCommand(ControlId::DeviceRun, [this] {
        m_bench.Post(
            [this, name = m_controls.Text(ControlId::DeviceId)] { m_valve.ChangeDevice(name); });
    });
    OnCommand(ControlId::Regist, [this] {
        CValveSet::RegisterAct(this, m_bench, m_valve,
                               m_controls.Selection(ControlId::ActSelector));
    });
    connect(m_actCombo, &QComboBox::activated, this, [this] { FocusControl(ControlId::UvStatus); });

    // UV panel.
    OnCommand(ControlId::UvControl, [this] { m_bench.Post([this] { m_uv.ToggleControl(); }); });
    OnCommand(ControlId::UvLamp, [this] { m_bench.Post([this] { m_uv.ToggleLamp(); }); });
    OnCommand(ControlId::UvAuto, [this] { m_bench.Post([this] { m_uv.AutoExpose(); }); });
    OnCommand(ControlId::UvManual, [this] { m_bench.Post([this] { m_uv.ToggleShutter(); }); });
    OnCommand(ControlId::UvRead, [this] { m_bench.Post([this] { m_uv.ReadExposure(); }); });
    OnCommand(ControlId::UvSet, [this] { m_bench.Post([this] { m_uv.WriteExposure(); }); });
    // The up arrow raises the intensity.
    connect(qobject_cast<CUpDown*>(Control(ControlId::UvIntensitySpin)), &CUpDown::stepped, this,
            [this](int direction) {
                m_bench.Post([this, direction] { m_uv.StepIntensity(direction > 0); });
            });
    // Only the operator's choice arrives here: the control texts set the list silently.
    connect(m_lampCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_bench.Post([this, index] { m_uv.SetModel(index); }); });
}

void CZELK_LiteDlg::InitDefaults() {
    // The run state starts idle, with its step delay and script text, in the runner.
    m_bench.Post([this] { m_runner.Attach(&m_bench.Timers()); });
    m_nSelSubItem = -1;
    m_nSelRow = -1;

    m_controls.SetText(ControlId::Cycles, QStringLiteral("1"));
    m_controls.SetText(ControlId::TimeValue, QStringLiteral("100"));
    m_controls.SetText(ControlId::Cycle, QStringLiteral("0/1"));
    m_controls.SetText(ControlId::Status, QStringLiteral("READY"));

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
    connect(m_list, &CReportCtrl::listClick, this, &CZELK_LiteDlg::OnListClick);
    OnCommand(ControlId::LoadLog, [this] { OnLoadLog(); });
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

// List editing runs here on the window thread; every operation first commits an edit the
// operator left open, so a half-typed TIME is neither lost nor applied to another row.
void CZELK_LiteDlg::OnLoadLog() {
    m_list->CommitEdit();
    LogFiles::Load(m_rows, Prompts(), m_dmd, m_strLogFolder, m_strMaskFolder);
}

void CZELK_LiteDlg::OnSaveLog() {
    m_list->CommitEdit();
    LogFiles::Save(m_rows, Prompts(), m_strLogFolder);
}

void CZELK_LiteDlg::OnRowUp() {
    m_list->CommitEdit();
    m_nSelRow = ActionRows::RowUp(m_rows, m_nSelRow);
}

void CZELK_LiteDlg::OnRowDown() {
    m_list->CommitEdit();
    m_nSelRow = ActionRows::RowDown(m_rows, m_nSelRow);
}

void CZELK_LiteDlg::OnRowDelete() {
    m_list->CommitEdit();
    m_nSelRow = ActionRows::RowDelete(m_rows, m_nSelRow);
}

void CZELK_LiteDlg::OnRowsClear() {
    m_list->CancelEdit();
    m_rows.DeleteAll();
    m_nSelRow = -1;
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
    m_bench.Post([this] {
        const QString text = m_valve.GetValveText();
        QMetaObject::invokeMethod(
            this, [this, text] { AddRow(QStringLiteral("VALVE"), text); }, Qt::QueuedConnection);
    });
}

void CZELK_LiteDlg::OnAddPress() {
    AddRow(QStringLiteral("PRESS"), m_controls.Text(ControlId::PressOutput));
}

void CZELK_LiteDlg::OnTimeAll() {
    m_list->CommitEdit();
    ActionRows::TimeAll(m_rows, m_controls.Text(ControlId::TimeValue));
}

void CZELK_LiteDlg::OnToggleAllChecks() {
    m_list->CommitEdit();
    ActionRows::ToggleAllChecks(m_rows);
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
    ActionRows::AddRow(m_rows, ActionRows::AddIndex(m_rows, m_nSelRow), kind, name);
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
    if (m_dmd.AddMask(path) == 1) {
        ActionRows::AddMaskRow(m_rows, m_nSelRow, path);
    }
}

void CZELK_LiteDlg::OnReloadMask() {
    if (m_nSelRow >= 0) {
        m_dmd.ReloadMask(m_rows.Cell(m_nSelRow, CActionList::ColD));
    }
}

void CZELK_LiteDlg::InitFootSwitch() {
    m_bench.Post([this] {
        m_foot.InitFootSwitch(this, &m_bench.Timers(), CPpdevPort::Lpt1(),
                              {.autoExpose = [this] { m_uv.AutoExpose(); },
                               .toggleShutter = [this] { m_uv.ToggleShutter(); },
                               .actionRun = [this] { OnActionRun(); },
                               .runActive = [this] { return IsRunActive(); }});
        m_bLptReady = m_foot.LptReady();
        m_strLptName = m_foot.LptName();
        m_nLptData = m_foot.LptData();
        m_nLptStatus = m_foot.LptStatus();
    });
}

void CZELK_LiteDlg::OnFootCheck() {
    m_bench.Post([this] { m_foot.OnFootCheck(); });
}

void CZELK_LiteDlg::OpenSerialPorts() {
    // The lamp first: where its port is missing, its scan may take the pressure
    // controller's, and the pressure link then scans in its turn.
    m_bench.Post([this] {
        const auto uvDefaults = [this](CComPortUI& s) { m_uv.SetPortDefaults(s); };
        const auto pressDefaults = [this](CComPortUI& s) { m_press.SetPortDefaults(s); };
        m_controls.SetText(ControlId::UvCom,
                           SerialLink::OpenAtStartup(m_uvPortSettings, m_uvPort, this, uvDefaults));
        m_controls.SetText(
            ControlId::PressCom,
            SerialLink::OpenAtStartup(m_pressPortSettings, m_pressPort, this, pressDefaults));
    });
}

long CZELK_LiteDlg::OnSerialData(quintptr wParam, qintptr lParam) {
    Q_UNUSED(wParam);
    if (SerialLink::Receives(m_uvPortSettings, lParam)) {
        m_uv.OnReceive();
    }
    if (SerialLink::Receives(m_pressPortSettings, lParam)) {
        m_press.OnReceive();
    }
    return 1;
}

void CZELK_LiteDlg::OnSerialLost(int portNumber) {
    if (SerialLink::Lose(m_uvPortSettings, portNumber)) {
        m_controls.SetText(ControlId::UvCom, QString::fromLatin1(SerialLink::kReopenFailed));
    }
    if (SerialLink::Lose(m_pressPortSettings, portNumber)) {
        m_controls.SetText(ControlId::PressCom, QString::fromLatin1(SerialLink::kReopenFailed));
    }
}

void CZELK_LiteDlg::ReconfigurePort(int link) {
    CComPortUI& settings = link == ControlId::UvCom ? m_uvPortSettings : m_pressPortSettings;
    CgtComPort& port = link == ControlId::UvCom ? m_uvPort : m_pressPort;
    // The record belongs to the bench thread: the dialog edits a copy taken there, and
    // the choice goes back there with the reopen, so the window never waits on a port.
    m_bench.Post([this, link, &settings, &port] {
        QMetaObject::invokeMethod(
            this,
            [this, link, &settings, &port, chosen = settings]() mutable {
                CComPortDlg dialog(chosen, this);
                if (dialog.exec() != QDialog::Accepted) {
                    return;
                }
                m_bench.Post([this, link, &settings, &port, chosen] {
                    settings = chosen;
                    m_controls.SetText(link, SerialLink::Reopen(settings, port, this));
                });
            },
            Qt::QueuedConnection);
    });
}

void CZELK_LiteDlg::OnActionRun() {
    m_runner.NotePress();
    m_bench.Post([this] { m_runner.OnActionRun(); });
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
    if (QThread::currentThread() == thread()) {
        m_prompts->Message(text);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, text] { m_prompts->Message(text); }, Qt::QueuedConnection);
}

void CZELK_LiteDlg::SetPrompts(std::unique_ptr<CPrompts> prompts) {
    m_prompts = std::move(prompts);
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
    OnClose();
    QDialog::done(result);
}

void CZELK_LiteDlg::OnClose() {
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
