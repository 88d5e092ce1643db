#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSemaphore>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"

namespace {

TEST(ControlTexts, NotifiesOnlyRealChanges) {
    CControlTexts texts;
    std::vector<int> notices;
    QObject::connect(&texts, &CControlTexts::changed, [&](int id) { notices.push_back(id); });

    texts.SetText(1119, "READY");
    texts.SetText(1119, "READY");
    texts.SetChecked(1112, false);  // already unchecked
    texts.SetEnabled(1113, false);
    texts.SetTip(1015, "COM4 → /dev/ttyS3");
    texts.SetTip(1015, "COM4 → /dev/ttyS3");
    EXPECT_EQ(notices, (std::vector<int>{1119, 1113, 1015}));
    EXPECT_EQ(texts.Tip(1015), "COM4 → /dev/ttyS3");
    EXPECT_EQ(texts.Text(1119), "READY");
    EXPECT_FALSE(texts.Enabled(1113));
    EXPECT_TRUE(texts.Enabled(4242));  // a control never written is enabled and empty
    EXPECT_EQ(texts.Text(4242), "");
}

TEST(ControlTexts, SelectionFollowsItems) {
    CControlTexts texts;
    texts.SetItems(1013, {" LC8", " XCITE"});
    texts.SetSelection(1013, 1);
    EXPECT_EQ(texts.Selection(1013), 1);
    EXPECT_EQ(texts.Text(1013), " XCITE");
    texts.SetSelection(1013, 5);  // out of range selects nothing
    EXPECT_EQ(texts.Selection(1013), -1);
    texts.SetSelection(1013, 0);
    texts.SetItems(1013, {});
    EXPECT_EQ(texts.Selection(1013), -1);
}

// A drop-down list's text is its selected item; with nothing selected, the text the
// selection gave it goes, and a text written over it stays. Every change is announced,
// once, and no call that changes nothing is.
TEST(ControlTexts, DropDownTextIsItsSelectedItem) {
    constexpr int kList = 1013;
    const auto select = [](int index) {
        return [index](CControlTexts& t) { t.SetSelection(kList, index); };
    };
    const auto items = [](const QStringList& list) {
        return [list](CControlTexts& t) { t.SetItems(kList, list); };
    };
    const QStringList ab = {"A", "B"};
    const struct {
        const char* name;
        int selection;      // before, among ab
        const char* typed;  // written over the text before, or nullptr
        std::function<void(CControlTexts&)> change;
        int wantSelection;
        QString wantText;
        bool notified;
    } cases[] = {
        {"choosing an item takes its text", -1, nullptr, select(1), 1, "B", true},
        {"choosing the same item again", 1, nullptr, select(1), 1, "B", false},
        {"the same item again puts its text back", 1, "typed", select(1), 1, "B", true},
        {"out of range clears the item's text", 1, nullptr, select(5), -1, "", true},
        {"nothing chosen clears the item's text", 0, nullptr, select(-1), -1, "", true},
        {"nothing chosen keeps a written text", 0, "typed", select(-1), -1, "typed", true},
        {"nothing chosen again", -1, "typed", select(-1), -1, "typed", false},
        {"the same items", 1, nullptr, items(ab), 1, "B", false},
        {"the selected item renamed", 1, nullptr, items({"A", "C"}), 1, "C", true},
        {"new items replace a written text", 0, "typed", items({"X", "B"}), 0, "X", true},
        {"items short of the selection", 1, nullptr, items({"A"}), -1, "", true},
        {"items emptied", 0, nullptr, items({}), -1, "", true},
        {"items short of it keep a written text", 1, "typed", items({"A"}), -1, "typed", true},
        {"new items with nothing chosen", -1, nullptr, items({"C"}), -1, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CControlTexts texts;
        texts.SetItems(kList, ab);
        texts.SetSelection(kList, c.selection);
        if (c.typed != nullptr) {
            texts.SetText(kList, c.typed);
        }
        int notices = 0;
        QObject::connect(&texts, &CControlTexts::changed, [&](int id) {
            EXPECT_EQ(id, kList);
            ++notices;
        });
        c.change(texts);
        EXPECT_EQ(texts.Selection(kList), c.wantSelection);
        EXPECT_EQ(texts.Text(kList), c.wantText);
        EXPECT_EQ(notices, c.notified ? 1 : 0);
    }
}

// Counts the notices that reach the window: the texts' eventfd becoming readable, or an
// event posted to them. And ends the window's frames itself: the texts' frame timer
// never goes off on its own while it watches.
class Notices : public QObject {
public:
    explicit Notices(CControlTexts& texts) : frame(texts.findChild<QTimer*>("frame")) {
        texts.installEventFilter(this);
        for (QObject* watch : texts.findChildren<QSocketNotifier*>()) {
            watch->installEventFilter(this);
        }
        frame->setInterval(std::chrono::hours(1));
    }
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::MetaCall || event->type() == QEvent::SockAct ? 1 : 0;
        return false;
    }
    // The frame's end, as its timer brings it; false when no frame was running.
    bool EndFrame() {
        if (!frame->isActive()) {
            return false;
        }
        QTimerEvent tick(frame->timerId());
        QCoreApplication::sendEvent(frame, &tick);
        return true;
    }
    bool Looking() const { return frame->isActive(); }
    int count = 0;

private:
    QTimer* frame;
};

// What a bench step changes reaches the window as one notice, however many controls it
// wrote; each changed control is announced once, on the window's thread, and reads its
// latest state. A window that has not taken the notice yet costs the bench nothing more.
TEST(ControlTexts, BenchChangesComeAsOneNoticePerStep) {
    CControlTexts texts;
    Notices posted(texts);
    QStringList notices;
    QObject::connect(&texts, &CControlTexts::changed, [&](int id) {
        EXPECT_EQ(QThread::currentThread(), texts.thread());
        notices << QString("%1=%2").arg(id).arg(texts.Text(id));
    });
    const auto benchStep = [&](const std::function<void()>& step) { std::thread(step).join(); };

    benchStep([&] {
        for (int i = 0; i < 32; ++i) {
            texts.SetText(2000 + i, "O");
        }
        texts.SetText(1119, "1 : all on");
        texts.SetText(1119, "2 : all on");
    });
    benchStep([&] { texts.SetText(2000, "F"); });  // a second step, window still busy
    EXPECT_TRUE(notices.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.count, 1);
    ASSERT_EQ(notices.size(), 33);
    EXPECT_EQ(notices.first(), "2000=F");
    EXPECT_EQ(notices.last(), "1119=2 : all on");
    EXPECT_EQ(QSet<QString>(notices.begin(), notices.end()).size(), 33);

    // The window, having taken it, looks again at the frame's end: the next step's change
    // waits for that and costs no notice; one that changes nothing is not announced.
    notices.clear();
    benchStep([&] {
        texts.SetText(2001, "F");
        texts.SetText(2002, "O");
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.isEmpty());
    ASSERT_TRUE(posted.EndFrame());
    EXPECT_EQ(posted.count, 1);
    EXPECT_EQ(notices, QStringList{"2001=F"});
}

// A valve step's marks are one image: every reader sees it whole at once, the window
// hears of it on the step's one notice, with the bits that changed since the image it
// took before, and a step that changes no valve costs nothing.
TEST(ControlTexts, ValveMarksComeAsOneImage) {
    CControlTexts texts;
    Notices posted(texts);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
    QObject::connect(&texts, &CControlTexts::valveMarksChanged,
                     [&](std::uint32_t on, std::uint32_t changed) {
                         EXPECT_EQ(QThread::currentThread(), texts.thread());
                         heard.emplace_back(on, changed);
                     });
    const auto benchStep = [&](const std::function<void()>& step) { std::thread(step).join(); };
    const auto marks = [&] {
        QString shown;
        for (const int id : ControlId::kValveButtons) {
            shown += texts.Text(id) + (texts.Checked(id) ? "+" : "-");
        }
        return shown;
    };
    constexpr int kFirst = ControlId::kValveButtons[0];

    // The panel's layout until the driver shows the image.
    texts.SetText(kFirst, "O");
    EXPECT_EQ(texts.Text(kFirst), "O");
    EXPECT_EQ(texts.ValveMarks(), ~0u);

    benchStep([&] {
        texts.SetValveMarks(0x1);
        texts.SetText(1119, "1 : [1]");
    });
    benchStep([&] { texts.SetValveMarks(0x80000003); });  // the window still busy
    EXPECT_EQ(marks(), "O+O+" + QString("F-").repeated(29) + "O+");
    EXPECT_EQ(texts.ValveMarks(), 0x80000003u);
    EXPECT_TRUE(heard.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.count, 1);
    EXPECT_EQ(heard, (decltype(heard){{0x80000003u, ~0u}}));
    EXPECT_EQ(texts.Text(1119), "1 : [1]");

    // The same image again is no change; a written caption does not cover the image.
    benchStep([&] {
        texts.SetValveMarks(0x80000003);
        texts.SetText(kFirst, "F");
        texts.SetChecked(kFirst, false);
    });
    EXPECT_EQ(texts.Text(kFirst), "O");
    EXPECT_TRUE(texts.Checked(kFirst));
    QCoreApplication::processEvents();
    heard.clear();
    const int before = posted.count;
    benchStep([&] { texts.SetValveMarks(0x80000003); });
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.count, before);
    EXPECT_TRUE(heard.empty());

    benchStep([&] { texts.SetValveMarks(0x2); });
    QCoreApplication::processEvents();
    ASSERT_TRUE(posted.EndFrame());
    EXPECT_EQ(heard, (decltype(heard){{0x2u, 0x80000001u}}));
    // On the texts' own thread the image is heard at once.
    texts.SetValveMarks(0);
    EXPECT_EQ(heard.back(), std::make_pair(0u, 0x2u));
    EXPECT_EQ(texts.Get(ControlId::kValveButtons[1]).text, "F");
}

// A run's steps come faster than the window's frames: a burst costs the bench one notice
// however the window keeps up, the window shows the latest row and texts a frame later at
// most, and after a quiet frame the next change is noticed, and shown, at once.
TEST(ControlTexts, ABurstOfStepsCostsOneNotice) {
    CControlTexts texts;
    Notices posted(texts);
    std::uint32_t shownMarks = 0;
    QObject::connect(&texts, &CControlTexts::valveMarksChanged,
                     [&](std::uint32_t on, std::uint32_t) { shownMarks = on; });
    QString shownCycle;
    QObject::connect(&texts, &CControlTexts::changed, [&](int id) {
        if (id == 1119) {
            shownCycle = texts.Text(1119);
        }
    });
    const auto benchStep = [&](std::uint32_t row) {
        std::thread([&texts, row] {
            texts.SetValveMarks(row);
            texts.SetText(1119, QString::number(row));
        }).join();
    };

    for (std::uint32_t row = 1; row <= 100; ++row) {
        benchStep(row);
        QCoreApplication::processEvents();  // a window that takes every notice at once
        if (row % 30 == 0) {
            EXPECT_EQ(posted.count, 1);
            ASSERT_TRUE(posted.EndFrame());
            EXPECT_EQ(shownMarks, row);
            EXPECT_EQ(shownCycle, QString::number(row));
        }
    }
    EXPECT_EQ(posted.count, 1);
    EXPECT_EQ(shownMarks, 90u);  // rows 91 to 100 wait for the frame's end
    ASSERT_TRUE(posted.EndFrame());
    EXPECT_EQ(shownMarks, 100u);
    EXPECT_EQ(shownCycle, "100");

    ASSERT_TRUE(posted.EndFrame());  // a quiet frame: back to waiting on the notice
    EXPECT_FALSE(posted.Looking());
    benchStep(7);
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.count, 2);
    EXPECT_EQ(shownMarks, 7u);
    EXPECT_EQ(shownCycle, "7");
}

// However the bench's rows and the window's frames fall, each row that ends a burst
// reaches the window: none is left between a frame that found nothing new and the next
// notice.
TEST(ControlTexts, TheLastRowOfABurstAlwaysReachesTheWindow) {
    CControlTexts texts;
    // Frames end at every turn of the loop, so the window's quiet looks cross the bench's
    // rows as often as they can.
    texts.findChild<QTimer*>("frame")->setInterval(0);
    constexpr std::uint32_t kRows = 3000;
    QSemaphore shown;
    std::uint32_t last = 0;
    QEventLoop window;
    QObject::connect(&texts, &CControlTexts::valveMarksChanged, [&](std::uint32_t on) {
        last = on;
        shown.release();
        if (on == kRows) {
            window.quit();
        }
    });
    std::thread bench;
    QTimer::singleShot(0, [&] {
        bench = std::thread([&] {
            // Each row the next burst's last: the bench publishes it and goes on only once
            // the window has shown it.
            for (std::uint32_t row = 1; row <= kRows; ++row) {
                texts.SetValveMarks(row);
                if (!shown.tryAcquire(1, 60'000)) {  // a lost row: the window waits on
                    return;
                }
            }
        });
    });
    QTimer::singleShot(std::chrono::minutes(1), &window, [&] { window.exit(1); });  // a hang
    EXPECT_EQ(window.exec(), 0);
    bench.join();
    EXPECT_EQ(last, kRows);
}

TEST(ControlTexts, ConcurrentWritersLoseNothing) {
    CControlTexts texts;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&texts, t] {
            for (int i = 0; i < 500; ++i) {
                texts.AddItem(1150, QString("%1-%2").arg(t).arg(i));
                texts.SetText(2000 + t, QString::number(i));
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    EXPECT_EQ(texts.Items(1150).size(), 2000);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(texts.Text(2000 + t), "499");
    }
}

}  // namespace
