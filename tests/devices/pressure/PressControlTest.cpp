/*
 * Runs the pressure driver against a fake link, a fake window and a clock moved by hand, so a test
 * sees exactly what is sent and when. Tests write control texts or feed in reply bytes, call the
 * driver, then compare the lines sent and the texts shown. A setpoint goes out as "A", a whole
 * number and a carriage return, the number being the value times 64000 / 30 with its fraction cut
 * off.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <chrono>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/pressure/CPressControl.h"
#include "platform/CManualTimerService.h"
#include "serial/CComPortUI.h"
#include "serial/CFakeLineLink.h"

namespace {

using namespace std::chrono_literals;

// The pressure link: the lines the driver sent, as they go on the line.
class FakePort : public CFakeLineLink {
public:
    QList<QByteArray> Sent() const {
        QList<QByteArray> sent;
        for (const Write& w : writes) {
            sent.append(w.bytes);
        }
        return sent;
    }
};

class FakeOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int id) override { focus.append(id); }
    void ShowMessage(const QString& text) override { messages.append(text); }
    CControlTexts texts;
    // Kept in the order requested, so a test can tell one focus request from none or several.
    QList<int> focus;
    QStringList messages;
};

class PressControlTest : public ::testing::Test {
protected:
    // Init arms the 800 ms query, so each test on this fixture starts with that query pending.
    void SetUp() override { press.Init(); }
    QString Text(int id) { return owner.texts.Text(id); }
    void Receive(const QByteArray& bytes) { port.Receive(bytes); }

    CManualTimerService timers;
    FakePort port;
    FakeOwner owner;
    // Declared last because it is built from the three members above; it is therefore also
    // destroyed before them.
    CPressControl press{owner, port, timers};
};

// A plain TEST, since the fixture's SetUp would call Init and the timers would not be idle.
TEST(PressControlDefaults, PortIsCom3At19200OverTheGeneralDefaults) {
    CComPortUI settings;
    FakeOwner owner;
    FakePort port;
    CManualTimerService timers;
    CPressControl press{owner, port, timers};
    press.SetPortDefaults(settings);
    EXPECT_EQ(settings.portNumber, 3);
    EXPECT_EQ(settings.portName, QString("COM3"));
    EXPECT_EQ(settings.baudRate, 19200);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 0);
    // Made before its port is open: nothing sent, nothing armed.
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(timers.Idle());
}

TEST_F(PressControlTest, StartUpShowsDefaultsAndQueriesOnceAfter800ms) {
    EXPECT_EQ(Text(ControlId::PressOutput), QString("2.00"));
    EXPECT_EQ(Text(ControlId::PressDesired), QString("2.00"));
    EXPECT_EQ(Text(ControlId::PressStep), QString("0.2"));
    timers.Advance(799ms);
    EXPECT_TRUE(port.Sent().isEmpty());
    timers.Advance(1ms);
    EXPECT_EQ(port.Sent(), QList<QByteArray>{"a\r"});
    // Another minute without a reply shows that the query is neither repeated nor armed again.
    timers.Advance(60s);
    EXPECT_EQ(port.Sent(), QList<QByteArray>{"a\r"});
    EXPECT_TRUE(timers.Idle());
}

TEST_F(PressControlTest, TeardownBeforeTheQueryLeavesNothingArmed) {
    timers.Advance(500ms);
    press.CancelTimer();
    EXPECT_TRUE(timers.Idle());
    timers.Advance(10s);
    EXPECT_TRUE(port.Sent().isEmpty());
}

// A step up is limited only at 30 and a step down only at 0: 35.00 down gives 34.80, still above
// the range, and -5 up gives -4.80. For 2.00 up by 0.2, 2.20 * 64000 / 30 = 4693.3 is sent as
// 4693. An empty output or step counts as 0.
TEST_F(PressControlTest, StepClampsOnlyTowardItsDirection) {
    struct Case {
        const char* output;
        const char* step;
        int up;
        QByteArray sent;
        const char* shown;
    };
    const Case cases[] = {
        {"2.00", "0.2", 1, "A4693\r", "2.20"},     {"29.9", "0.2", 1, "A64000\r", "30.00"},
        {"0.1", "0.2", 0, "A0\r", "0.00"},         {"35.00", "0.2", 0, "A74240\r", "34.80"},
        {"35.00", "0.2", 1, "A64000\r", "30.00"},  {"-5", "0.2", 1, "A-10240\r", "-4.80"},
        {"", "0.2", 1, "A426\r", "0.20"},          {"002.00", "", 1, "A4266\r", "2.00"},
        {"2.5psi", " 0.5x", 0, "A4266\r", "2.00"},
    };
    for (const Case& c : cases) {
        // The link keeps its writes from row to row. Time never advances in this test, so the
        // start-up query cannot mix with the line compared below.
        port.writes.clear();
        owner.focus.clear();
        owner.texts.SetText(ControlId::PressOutput, c.output);
        owner.texts.SetText(ControlId::PressStep, c.step);
        press.StepSetpoint(c.up);
        EXPECT_EQ(port.Sent(), QList<QByteArray>{c.sent}) << c.output << " " << c.up;
        EXPECT_EQ(Text(ControlId::PressOutput), QString(c.shown)) << c.output << " " << c.up;
        EXPECT_EQ(Text(ControlId::PressStep), QString(c.step));
        EXPECT_EQ(owner.focus, QList<int>{ControlId::UvRead});
    }
}

TEST_F(PressControlTest, SetAndPressRowsSendTheValueUnbounded) {
    struct Case {
        const char* text;
        QByteArray sent;
    };
    // 45 goes out as 96000, though a step up would stop at 64000. -1 gives -2133.3, cut toward
    // zero to -2133, and a number too large for an int is sent as the largest int.
    const Case cases[] = {
        {"12.5", "A26666\r"}, {"002.00", "A4266\r"}, {"45", "A96000\r"},
        {"-1", "A-2133\r"},   {"abc", "A0\r"},       {"99999999999999999999", "A2147483647\r"},
    };
    for (const Case& c : cases) {
        port.writes.clear();
        // No row uses 7.00, so finding it afterwards shows that neither call writes OUTPUT.
        owner.texts.SetText(ControlId::PressOutput, "7.00");
        owner.texts.SetText(ControlId::PressDesired, c.text);
        press.SetDesired();
        press.ApplyPress(c.text);
        EXPECT_EQ(port.Sent(), (QList<QByteArray>{c.sent, c.sent})) << c.text;
        EXPECT_EQ(Text(ControlId::PressOutput), QString("7.00"));
    }
    EXPECT_TRUE(owner.focus.isEmpty());
}

TEST_F(PressControlTest, ReplyShowsFields2And3WhenItsLineEnds) {
    Receive("A +014.70 +00");
    EXPECT_EQ(Text(ControlId::PressInput), QString(""));
    EXPECT_EQ(Text(ControlId::PressOutput), QString("2.00"));
    Receive("2.00\r\n");
    EXPECT_EQ(Text(ControlId::PressInput), QString("014.70"));
    EXPECT_EQ(Text(ControlId::PressOutput), QString("002.00"));

    // The sign before a field is dropped, so -000.50 shows as 000.50. With no third field, OUTPUT
    // keeps its earlier value.
    Receive("A -000.50\r");
    EXPECT_EQ(Text(ControlId::PressInput), QString("000.50"));
    EXPECT_EQ(Text(ControlId::PressOutput), QString("002.00"));
    Receive("A\r\r\n");
    EXPECT_EQ(Text(ControlId::PressInput), QString("000.50"));

    // The OUTPUT a reply leaves behind is what the next step starts from.
    press.StepSetpoint(1);
    // 002.00 plus the start-up step of 0.2 is 2.20, hence 4693.
    EXPECT_EQ(port.Sent().last(), QByteArray("A4693\r"));
}

TEST_F(PressControlTest, NoiseOnTheLinkIsCutAndTheNextReplyStillShows) {
    QByteArray noise;
    for (int i = 0; i < 20000; ++i) {
        const char c = static_cast<char>(i % 256);
        // Line ends are replaced so that both batches, 40000 bytes in all, form one unfinished
        // line; the carriage return ahead of the next reply ends it.
        noise += (c == '\r' || c == '\n') ? 'x' : c;
    }
    Receive(noise);
    Receive(noise);
    Receive("\rA +1.5 +2.5\r");
    EXPECT_EQ(Text(ControlId::PressInput), QString("1.5"));
    EXPECT_EQ(Text(ControlId::PressOutput), QString("2.5"));
}

}  // namespace
