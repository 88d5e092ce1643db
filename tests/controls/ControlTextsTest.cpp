#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "controls/CControlTexts.h"

namespace {

TEST(ControlTexts, NotifiesOnlyRealChanges) {
    CControlTexts texts;
    std::vector<int> notices;
    QObject::connect(&texts, &CControlTexts::changed, [&](int id) { notices.push_back(id); });

    texts.SetText(1119, "READY");
    texts.SetText(1119, "READY");
    texts.SetChecked(1112, false);  // already unchecked
    texts.SetEnabled(1113, false);
    EXPECT_EQ(notices, (std::vector<int>{1119, 1113}));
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
