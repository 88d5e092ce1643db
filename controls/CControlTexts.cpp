#include "controls/CControlTexts.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

#include "controls/ControlId.h"

CControlTexts::CControlTexts(QObject* parent) : QObject(parent) {
    // A bench step gathers a few texts, its valve marks apart; room for many from the
    // start, so a bench step does not allocate here.
    gathered.reserve(128);
    frame = new QTimer(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setSingleShot(true);
    frame->setTimerType(Qt::PreciseTimer);
    // One frame of a 60 Hz screen: a change shown later than that would be seen late.
    frame->setInterval(std::chrono::milliseconds(16));
    connect(frame, &QTimer::timeout, this, &CControlTexts::EndFrame);
    if (QAbstractEventDispatcher::instance() == nullptr) {
        return;  // no event loop to take notices: a fuzz target, say
    }
    noticeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (noticeFd < 0) {
        qWarning(
            "control texts: no eventfd (%s); bench changes reach the window as posted "
            "events",
            std::strerror(errno));
        return;
    }
    noticeWatch = new QSocketNotifier(noticeFd, QSocketNotifier::Read, this);
    connect(noticeWatch, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(noticeFd, &count, sizeof count);
        TakeNotice();
    });
}

CControlTexts::~CControlTexts() {
    // The notifier goes while its descriptor is still open. Deleting it also removes it from this
    // object's children, so QObject does not delete it again.
    delete noticeWatch;
    if (noticeFd >= 0) {
        ::close(noticeFd);
    }
}

CControlTexts::State CControlTexts::Get(int id) const {
    State s;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = states.constFind(id); it != states.cend()) {
            s = it->state;
        }
    }
    if (const int v = ValveIndex(id); v >= 0) {
        if (const std::uint64_t marks = valveMarks.load(); (marks & kMarksPublished) != 0) {
            s.checked = ((marks >> v) & 1) != 0;
            s.text = ValveMark(s.checked);
        }
    }
    return s;
}

QString CControlTexts::Text(int id) const {
    return Get(id).text;
}
bool CControlTexts::Checked(int id) const {
    return Get(id).checked;
}
bool CControlTexts::Enabled(int id) const {
    return Get(id).enabled;
}
int CControlTexts::Selection(int id) const {
    return Get(id).selection;
}
QStringList CControlTexts::Items(int id) const {
    return Get(id).items;
}
QString CControlTexts::Tip(int id) const {
    return Get(id).tip;
}

namespace {

// Selects index among s.items, which replaced old: a drop-down list's text is its
// selected item, and with nothing selected the text the old selection gave it goes.
// True when the selection or the text changed.
bool Select(CControlTexts::State& s, int index, const QStringList& old) {
    // Looks in old because s.items is already replaced. With old {A, B}, selection 1 and text B, a
    // new list {C} gives selection -1 and an empty text; a typed text X would stay.
    const bool fromSelection =
        s.selection >= 0 && s.selection < old.size() && s.text == old.at(s.selection);
    if (index < 0 || index >= s.items.size()) {
        index = -1;
    }
    const QString text = index >= 0 ? s.items.at(index) : fromSelection ? QString() : s.text;
    const bool altered = s.selection != index || s.text != text;
    s.selection = index;
    s.text = text;
    return altered;
}

}  // namespace

template <typename Fn>
void CControlTexts::Update(int id, Fn&& fn) {
    const bool here = QThread::currentThread() == thread();
    bool altered = false;
    bool post = false;
    {
        const std::lock_guard lock(mutex);
        Entry& entry = states[id];
        altered = fn(entry.state);
        if (altered && !here && !entry.gathered) {
            entry.gathered = true;
            gathered.push_back(id);
            post = true;
        }
    }
    if (altered && here) {
        emit changed(id);
    } else if (post) {
        Publish();
    }
}

void CControlTexts::Publish() {
    Notice seen = notice.load();
    while (true) {
        if (seen == Notice::Idle) {
            if (notice.compare_exchange_weak(seen, Notice::Noticed)) {
                break;
            }
        } else if (seen == Notice::Looking) {
            if (notice.compare_exchange_weak(seen, Notice::Missed)) {
                return;
            }
        } else {
            return;  // noticed already, or the window looks again at the frame's end
        }
    }
    const std::uint64_t one = 1;
    if (noticeFd < 0 || ::write(noticeFd, &one, sizeof one) != sizeof one) {
        QMetaObject::invokeMethod(this, &CControlTexts::TakeNotice, Qt::QueuedConnection);
    }
}

void CControlTexts::TakeNotice() {
    // Before the take reads anything: what the bench publishes from here on is either
    // read by it or marked missed for the frame's end.
    notice.store(Notice::Looking);
    // Started first: a listener that opens a dialog turns an event loop of its own, in
    // which the frame must still end.
    frame->start();
    AnnounceValveMarks();
    AnnounceGathered();
}

void CControlTexts::TakeChanges() {
    if (notice.load() != Notice::Idle) {
        TakeNotice();
    }
}

void CControlTexts::EndFrame() {
    if (Notice seen = Notice::Looking; notice.compare_exchange_strong(seen, Notice::Idle)) {
        return;  // a quiet frame: the bench's next change notices again
    }
    TakeNotice();
}

void CControlTexts::AnnounceGathered() {
    std::vector<int> ids;
    ids.reserve(128);
    {
        const std::lock_guard lock(mutex);
        ids.swap(gathered);
        for (const int id : ids) {
            states[id].gathered = false;
        }
    }
    for (const int id : ids) {
        emit changed(id);
    }
}

int CControlTexts::ValveIndex(int id) {
    const auto* const it = std::ranges::find(ControlId::kValveButtons, id);
    return it == std::end(ControlId::kValveButtons)
               ? -1
               : static_cast<int>(it - std::begin(ControlId::kValveButtons));
}

QString CControlTexts::ValveMark(bool on) {
    return on ? QStringLiteral("O") : QStringLiteral("F");
}

void CControlTexts::SetValveMarks(std::uint32_t on) {
    const std::uint64_t marks = kMarksPublished | on;
    if (valveMarks.exchange(marks) == marks) {
        return;
    }
    if (QThread::currentThread() == thread()) {
        AnnounceValveMarks();
    } else {
        Publish();
    }
}

std::uint32_t CControlTexts::ValveMarks() const {
    const std::uint64_t marks = valveMarks.load();
    return (marks & kMarksPublished) != 0 ? static_cast<std::uint32_t>(marks) : ~0u;
}

void CControlTexts::AnnounceValveMarks() {
    const std::uint64_t marks = valveMarks.load();
    if ((marks & kMarksPublished) == 0 || marks == announcedMarks) {
        return;
    }
    const std::uint32_t changed = (announcedMarks & kMarksPublished) == 0
                                      ? ~0u
                                      : static_cast<std::uint32_t>(marks ^ announcedMarks);
    announcedMarks = marks;
    emit valveMarksChanged(static_cast<std::uint32_t>(marks), changed);
}

void CControlTexts::SetText(int id, const QString& text) {
    Update(id, [&](State& s) { return std::exchange(s.text, text) != text; });
}

void CControlTexts::SetChecked(int id, bool checked) {
    Update(id, [&](State& s) { return std::exchange(s.checked, checked) != checked; });
}

void CControlTexts::SetEnabled(int id, bool enabled) {
    Update(id, [&](State& s) { return std::exchange(s.enabled, enabled) != enabled; });
}

void CControlTexts::SetTip(int id, const QString& tip) {
    Update(id, [&](State& s) { return std::exchange(s.tip, tip) != tip; });
}

void CControlTexts::SetSelection(int id, int index) {
    Update(id, [&](State& s) { return Select(s, index, s.items); });
}

void CControlTexts::SetItems(int id, const QStringList& items) {
    Update(id, [&](State& s) {
        if (s.items == items) {
            return false;
        }
        const QStringList old = std::exchange(s.items, items);
        Select(s, s.selection, old);
        return true;
    });
}

void CControlTexts::AddItem(int id, const QString& item) {
    Update(id, [&](State& s) {
        // Appending shifts no index, so selection and text still agree without Select.
        s.items.append(item);
        return true;
    });
}
