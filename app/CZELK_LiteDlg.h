#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "devices/pressure/CPressControl.h"
#include "devices/uv/CUVControl.h"
#include "devices/valves/CValveControl.h"
#include "masks/CDMDManager.h"
#include "masks/CMaskEditor.h"
#include "masks/CxImage.h"
#include "platform/CBenchThread.h"
#include "sequence/CActionList.h"
#include "sequence/CFootSwitch.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "sequence/ScriptProgram.h"
#include "serial/CComPortUI.h"
#include "serial/CSerialOwner.h"
#include "serial/CgtComPort.h"

class CControlBinder;
class CDDC1100Ctrl;
class CPictureArea;
class CPrompts;
class CReportCtrl;
class QComboBox;
class QListWidget;

// The main window: the hub that owns every device object and the action list, starts
// them in order, and maps each control to its operation. Handlers stay one line: they
// post the driver's operation to the bench thread, where the logic lives.
class CZELK_LiteDlg : public QDialog,
                      public CDriverOwner,
                      public CRunnerDevices,
                      public CSerialOwner {
    Q_OBJECT
public:
    explicit CZELK_LiteDlg(QWidget* parent = nullptr);
    ~CZELK_LiteDlg() override;

    // The start-up sequence; run once, before the window is shown.
    bool OnInitDialog();

    // CDriverOwner
    CControlTexts& Controls() override { return m_controls; }
    void FocusControl(int id) override;
    void ShowMessage(const QString& text) override;

    QWidget* Control(int id) const { return m_widgets.value(id); }
    CBenchThread& Bench() { return m_bench; }
    // Tests answer the window's questions in place of the operator.
    void SetPrompts(std::unique_ptr<CPrompts> prompts);
    CPrompts& Prompts() { return *m_prompts; }

    void ShowAbout();

    // The "ACTION RUN" button; the foot switch's LIST mode presses it too.
    void OnActionRun();
    // Whether a run is active; read on the bench thread.
    bool IsRunActive() const { return m_runner.IsRunning(); }

    // CRunnerDevices: what a sequence row does, on the bench thread.
    int ShowMask(const QString& path) override { return m_dmd.ShowMask(path); }
    void ApplyUVText(const QString& text) override { m_uv.ApplyUVText(text); }
    void ApplyValveText(const QString& text) override { m_valve.ApplyValveText(text); }
    void ApplyPress(const QString& text) override { m_press.ApplyPress(text); }
    // The preview of a clicked MASK row.
    void ShowPreview(const QString& path);

    // The action list's rows, which the runner reads from the bench thread.
    CActionList& ActionList() { return m_rows; }
    CReportCtrl* ListControl() const { return m_list; }
    // The chosen row of the action list (-1 when none): set by clicks in the list and by
    // the row operations, not by the keyboard.
    int SelectedRow() const { return m_nSelRow; }
    CDMDManager& Masks() { return m_dmd; }

    // Serial links, on the bench thread: arrivals routed by port number, a lost device.
    long OnSerialData(quintptr wParam, qintptr lParam) override;
    void OnSerialLost(int portNumber) override;
    // A COM button (1015 lamp, 1062 pressure): the settings dialog, then the reopen.
    void ReconfigurePort(int link);

protected:
    void done(int result) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildWindow();
    void BindControls();
    void MapCommands();
    void OnCommand(int id, const std::function<void()>& handler);
    void InitDefaults();
    void SetupActionList();
    void InitFootSwitch();
    void OnFootCheck();
    void OpenSerialPorts();
    void OnClose();

    // The action list and its buttons, the sequence files, and the mask rows.
    void OnLoadLog();
    void OnSaveLog();
    void OnRowUp();
    void OnRowDown();
    void OnRowDelete();
    void OnRowsClear();
    void OnAddUvOn();
    void OnAddUvOff();
    void OnAddValve();
    void OnAddPress();
    void OnTimeAll();
    void OnToggleAllChecks();
    void OnListClick(int row, int column);
    void RenumberRows(int from);
    void AddRow(const QString& kind, const QString& name);
    void OnAddMask();
    void OnReloadMask();

    // Infrastructure, made before and gone after everything below.
    CControlTexts m_controls;
    CActionList m_rows;  // the rows of the list view, read by the runner on the bench
    CBenchThread m_bench;
    std::unique_ptr<CPrompts> m_prompts;
    CControlBinder* m_binder = nullptr;
    QHash<int, QWidget*> m_widgets;

    // The window's members, in the order they are made; teardown runs in reverse.
    CSequenceRunner m_runner{m_controls, m_rows, *this};  // the run and script state
    QString m_strSavedMask;
    int m_nNewRow = -1;
    int m_bNewValid = 0;
    std::unique_ptr<CxImage> m_pNewImage;
    CPictureArea* m_pNewDC = nullptr;
    QRect m_rcNew;
    int m_nNewWidth = 0;
    int m_nNewHeight = 0;
    int m_bPreviewValid = 0;
    std::unique_ptr<CxImage> m_pPreviewImage;
    CPictureArea* m_pPreviewDC = nullptr;
    QRect m_rcPreview;
    int m_nPreviewWidth = 0;
    int m_nPreviewHeight = 0;
    CFootSwitch m_foot;  // the debouncer's state and the sampling, on the bench thread
    QString m_strLptName;
    quint16 m_nLptData = 0;
    quint16 m_nLptStatus = 0;
    int m_bLptReady = 0;
    QString m_strLogFolder;
    int m_valveButtonId[32] = {};
    QString m_strMaskFolder;
    int m_nSelSubItem = -1;
    int m_nSelRow = -1;
    CComPortUI m_uvPortSettings;
    CgtComPort m_uvPort;
    CUVControl m_uv;
    CComPortUI m_pressPortSettings;
    CgtComPort m_pressPort;
    CPressControl m_press;
    CValveControl m_valve;
    CDMDManager m_dmd;
    QListWidget* m_scriptEcho = nullptr;
    CPictureArea* m_newPicture = nullptr;
    CPictureArea* m_previewPicture = nullptr;
    QComboBox* m_actCombo = nullptr;
    QComboBox* m_lampCombo = nullptr;
    CReportCtrl* m_list = nullptr;
    CDDC1100Ctrl* m_dmdCtrl = nullptr;
    QIcon m_hIcon;
    // The previews and the mask editor, on the window thread; made last, gone first.
    std::unique_ptr<CMaskEditor> m_maskEditor;
};
