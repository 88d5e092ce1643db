#pragma once

#include "remote/CRemoteWindow.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "masks/CMaskEditor.h"
#include "masks/CxImage.h"
#include "sequence/CActionList.h"
#include "sequence/LogFiles.h"

class CBenchHub;
class CListHistory;
class CRunTimeView;
class CTimerService;
class CRemoteServer;
class CRunViewWindow;
class CProjector;
class CRunPreview;
class CControlBinder;
class CDMDManager;
class CDDC1100Ctrl;
class CPictureArea;
class CPrompts;
class CReportCtrl;
class QComboBox;
class QListWidget;
class QScrollArea;

// The main window: a view of the bench. It builds the window from its control table,
// binds the widgets to the control texts, and maps each control to a request it posts to
// the bench-side hub, which owns every device and the runner. Window work (the action
// list, the sequence files, the mask previews and editing) runs here; device work never.
class CZELK_LiteDlg : public QDialog, public CDriverOwner, public CRemoteWindow {
    Q_OBJECT
public:
    explicit CZELK_LiteDlg(QWidget* parent = nullptr);
    ~CZELK_LiteDlg() override;

    // The start-up sequence; run once, before the window is shown. False when the bench
    // could not be started (the operator was told why): the window is then not to run.
    bool OnInitDialog();

    // A way out that asks nothing (a signal, the session's end): the bench's teardown at once,
    // whatever dialog is open over the window, then the window closes. Every other way
    // out (OK, Cancel, Esc, the close box) asks first when work would be cut off.
    void Quit();
    // The process is ending under the window, inside exit() (the display server gone, a
    // library giving up): no event loop turns again, so only the bench's teardown runs,
    // the shutter's close before the lamp's port. Nothing of the window is touched.
    void QuitUnderExit();
    // The window is closing or closed: no question is asked any more, and messages go to
    // stderr.
    bool Closing() const { return m_bClosing; }

    // CDriverOwner: what the bench's drivers may ask of the window, from any thread.
    CControlTexts& Controls() override { return m_controls; }
    void FocusControl(int id) override;
    void ShowMessage(const QString& text) override;

    // Invokable by name, so that a scripted operator in the real program finds controls.
    Q_INVOKABLE QWidget* Control(int id) const { return m_widgets.value(id); }
    // The page that holds every control at its place, as the template draws it; in a
    // scroll area when the screen is smaller.
    QWidget* Page() const { return m_page.get(); }
    QScrollArea* PageArea() const { return m_pageArea; }
    CBenchHub& Hub() { return *m_hub; }
    // Tests answer the window's questions in place of the operator.
    void SetPrompts(std::unique_ptr<CPrompts> prompts);
    // The window's own clock (the run's time, the list's hold on following the run), in
    // place of the real one; tests drive a manual one. Before OnInitDialog.
    void SetWindowTimers(std::unique_ptr<CTimerService> timers);
    // Undo and redo of the action list.
    CListHistory& History() { return *m_history; }
    // Where the run is and how long it has left; empty when no run is going.
    QString RunTimeText() const;
    CPrompts& Prompts() { return *m_prompts; }

    void ShowAbout();

    // The preview of a clicked MASK row.
    void ShowPreview(const QString& path);

    // The action list's rows, which the runner reads from the bench thread.
    CActionList& ActionList() { return m_rows; }
    CReportCtrl* ListControl() const { return m_list; }
    // The chosen row of the action list (-1 when none): set by clicks in the list and by
    // the row operations, not by the keyboard.
    int SelectedRow() const { return m_nSelRow; }
    CDMDManager& Masks();

    // A COM button (1015 lamp, 1062 pressure): the settings dialog, then the reopen.
    void ReconfigurePort(int link);
    // The "DMD" button: where masks are projected, and the dose test.
    void OnProjector();
    // The DMD button and the run record follow the projector's output.
    void OnProjectorChanged();
    CProjector& Projector() { return *m_projector; }

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // CRemoteWindow: a remote LOAD and the remote state shown, from any thread.
    void LoadSequence(const QByteArray& text, const QString& path,
                      std::function<void(const CRemoteWindow::Loaded&)> done) override;
    void RemoteStatusChanged() override;

private:
    // The remote server once the bench runs, when ZELK_REMOTE enables it; and every
    // teardown's one way down: the server first, then the bench.
    void StartRemote();
    // The timeline of the rows and the cycles as they are now, over the record's last run.
    void ShowTimeline();
    void StopBench();
    void BuildWindow();
    // The window's size: the page's where the screen holds it, else as much of the screen
    // as there is, the page scrolling inside.
    void FitToScreen();
    void BindControls();
    void MapCommands();
    void OnCommand(int id, const std::function<void()>& handler);
    // A control whose click is one request to the bench.
    void OnRequest(int id, const std::function<void(CBenchHub&)>& request);
    void InitDefaults();
    void SetupActionList();
    void OnClose();
    // Before OK, Cancel, Esc or the close box cut work off: true to close.
    bool ConfirmClose();
    // Every popup (a context menu, an open drop-down list) and every modal dialog over
    // the window (a chooser, a message, the port settings) goes, so that nothing waits on
    // an operator who has left.
    void DismissDialogs();

    // The action list and its buttons, the sequence files, and the mask rows.
    // ACTION RUN, after the sample and note of the run when the bench asks for them.
    void OnActionRun();
    void OnLoadLog();
    void OnSaveLog();
    // The rows are that file now, or (an empty path) no longer any file: the bench hears
    // of it for the records of the runs that follow.
    void NoteSequenceFile(const LogFiles::SequenceFileRef& file);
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
    // Ctrl+Z and Ctrl+Shift+Z.
    void OnUndo();
    void OnRedo();
    // The keys that have no button: the file and undo keys, the script field's Tab, the
    // status line's return to the running row.
    void MapKeys();
    // The caption, the file the rows are, the modified mark and, during a run, its time.
    void UpdateTitle();

    // Shared with the bench, made first and gone last: the control texts every driver
    // and widget reads, and the rows the runner reads.
    CControlTexts m_controls;
    CActionList m_rows;
    // The bench: its thread, the devices and the runner. Stopped first at teardown, so no
    // bench write races the window going away.
    std::unique_ptr<CBenchHub> m_hub;
    std::unique_ptr<CPrompts> m_prompts;
    // The widgets, on one page, and the binder between them and the texts; the binder
    // goes before the widgets it writes, and both before the texts and the rows.
    QScrollArea* m_pageArea = nullptr;
    // The window manager's frame as the last fit counted it.
    QSize m_fittedFrame;
    std::unique_ptr<QWidget> m_page;
    std::unique_ptr<CControlBinder> m_binder;
    QHash<int, QWidget*> m_widgets;

    // The window's members.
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
    QString m_strLogFolder;
    bool m_bRowsSaved = false;  // the rows are the file of the last LOAD or SAVE
    // The template's caption, its padding blanks gone, and the name of the file of the
    // last LOAD or SAVE ("" before either).
    QString m_strTitle;
    QString m_strFileName;
    // The file of the last LOAD or SAVE that the rows were exactly: an undo back to those
    // rows makes them that file again for the run record.
    LogFiles::SequenceFileRef m_lastFile;
    int m_valveButtonId[32] = {};
    QString m_strMaskFolder;
    int m_nSelSubItem = -1;
    int m_nSelRow = -1;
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
    // The projector and the window's view of a run: the bench calls into both until the
    // hub has stopped, first thing in the destructor.
    std::unique_ptr<CProjector> m_projector;
    std::unique_ptr<CRunPreview> m_runPreview;
    // The window thread's clock, and the run's time shown on it; the bench reports to the
    // view until the hub has stopped.
    std::unique_ptr<CTimerService> m_windowTimers;
    std::unique_ptr<CRunTimeView> m_runTime;
    // Made with the list's controls; every change of the rows is one of its steps.
    std::unique_ptr<CListHistory> m_history;
    std::unique_ptr<CRemoteServer> m_remote;

    // The closing question's facts kept on the window thread (the rows changed since the
    // last SAVE are the history's): the question open, and the window on its way out.
    bool m_bAsking = false;
    bool m_bClosing = false;
    // The timeline's window while it is open (Ctrl+T, "Timeline").
    QPointer<CRunViewWindow> m_timeline;
};
