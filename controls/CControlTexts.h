#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <vector>

#include "controls/CPiMutex.h"

class QSocketNotifier;
class QTimer;

// What the window shows, held by control number. Drivers on the bench thread and the
// window's widgets both read and write it, so a driver always reads what the operator
// sees, and a write from any thread reaches the widget through changed().
class CControlTexts : public QObject {
    Q_OBJECT
public:
    struct State {
        QString text;
        bool checked = false;
        bool enabled = true;
        int selection = -1;  // drop-down lists and list boxes; -1 = nothing selected
        QStringList items;   // drop-down lists and list boxes
        QString tip;         // what the control's tooltip says: a device's path, why it failed
    };

    explicit CControlTexts(QObject* parent = nullptr);
    ~CControlTexts() override;

    State Get(int id) const;
    QString Text(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    int Selection(int id) const;
    QStringList Items(int id) const;
    QString Tip(int id) const;

    void SetText(int id, const QString& text);
    void SetChecked(int id, bool checked);
    void SetEnabled(int id, bool enabled);
    void SetTip(int id, const QString& tip);
    // A drop-down list's text is its selected item. With nothing selected (index out of
    // range, or the items no longer reach the selection) the text the selection gave it
    // is cleared; a text written by SetText that is not the selected item's stays.
    void SetSelection(int id, int index);
    void SetItems(int id, const QStringList& items);
    void AddItem(int id, const QString& item);

    // On the texts' thread: what the bench changed since the window last looked is
    // announced now rather than at the frame's end, for a caller that must see the bench
    // as it stands (a test that waits for a step to be shown).
    void TakeChanges();

    // The 32 valve buttons' marks as one image: bit i is ControlId::kValveButtons[i], "O"
    // and checked while set, "F" and unchecked while clear. A valve step publishes its
    // whole row at once, without a lock, and the window reads the image it finds when it
    // takes the notice, so the panel never shows half a row. Once an image is published,
    // Text, Checked and Get of a valve button answer from it; SetText and SetChecked of
    // one no longer show.
    void SetValveMarks(std::uint32_t on);
    // The image last published; the panel's layout ("O" everywhere) until then.
    std::uint32_t ValveMarks() const;
    // The index of control id among the valve buttons, or -1.
    static int ValveIndex(int id);
    // A valve button's caption: "O" on, "F" off.
    static QString ValveMark(bool on);

signals:
    // A change altered the state of control id. Always emitted on the thread the texts
    // belong to (the window's), with no lock held: at once for a change made there; for
    // changes made on another thread (the bench's), the changed controls are gathered and
    // one notice announces each of them once, so a step that rewrites several fields
    // costs the bench one notice, and a busy window that has not yet taken it costs the
    // bench none. After taking a notice the window looks again once a frame for as long
    // as changes keep coming, and the bench's changes in that time cost it no notice at
    // all; they show at the frame's end. Listeners read the state as it is then, the
    // latest. The valve marks come through valveMarksChanged instead.
    void changed(int id);
    // The valve marks changed: on is the image as the window took it, changed the bits
    // that differ from the image it took before (all 32 the first time). On the texts'
    // thread, at once for an image published there, otherwise on the notice or at the
    // end of the frame it came in.
    void valveMarksChanged(std::uint32_t on, std::uint32_t changed);

private:
    struct Entry {
        State state;
        bool gathered = false;  // waits in gathered for the next notice
    };

    template <typename Fn>
    void Update(int id, Fn&& fn);
    void AnnounceGathered();
    void AnnounceValveMarks();
    void TakeNotice();
    void EndFrame();
    void Publish();

    // Shared with the bench thread, which must never wait long on it.
    mutable CPiMutex mutex;
    QHash<int, Entry> states;
    std::vector<int> gathered;
    // The valve image with kMarksPublished once a first one came. Apart from the mutex:
    // the valve step takes no lock.
    static constexpr std::uint64_t kMarksPublished = std::uint64_t(1) << 32;
    std::atomic<std::uint64_t> valveMarks = 0;
    // The window thread's: the image it announced last, kMarksPublished with it.
    std::uint64_t announcedMarks = 0;
    // Who brings the bench's changes to the window. Idle: the window waits on the
    // notice, and the bench's next change sends it. Noticed: sent, not yet taken.
    // Looking: the window took changes and looks again at the frame's end, so the bench
    // only stores; Missed: something came since the window last looked. A 10 ms valve
    // step thus pays one notice a burst, not one a step, and the window wakes once a
    // frame, the most the operator can see.
    enum class Notice : std::uint8_t { Idle, Noticed, Looking, Missed };
    std::atomic<Notice> notice = Notice::Idle;
    QTimer* frame = nullptr;
    // The notice: a write to an eventfd that the window's event loop watches. Unlike a
    // posted event, it takes no lock that the window thread holds, so a window preempted
    // at the wrong moment never holds a step up. -1 when none could be made; the notice
    // is then a posted event.
    int noticeFd = -1;
    QSocketNotifier* noticeWatch = nullptr;
};
