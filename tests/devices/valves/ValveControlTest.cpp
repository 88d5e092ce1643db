#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveControl.h"
#include "platform/CDaqOutput.h"
#include "tests/ScopedEnv.h"
#include "tests/devices/valves/SimLog.h"

// GoogleTest finds this by the argument's namespace, so it has to stay outside the unnamed
// namespace below. A failed comparison then shows readable text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << qPrintable(s) << '"';
}
// Prints the three fields that equality compares; the time and the image are left out there too,
// so two writes that print alike are equal.
void PrintTo(const SimWrite& w, std::ostream* os) {
    *os << qPrintable(w.dev) << " port" << w.port << " " << qPrintable(w.lines);
}

namespace {

// Stands in for the panel. It keeps real control texts, so marks, device name and selection can be
// read back, while focus changes and messages are dropped.
class FakeOwner : public CDriverOwner {
public:
    FakeOwner() {
        // Gives the selector six entries, one for each of the registers 0 to 5, before the driver
        // is attached.
        texts.SetItems(ControlId::ActSelector, {"ACT1", "ACT2", "ACT3", "ACT4", "ACT5", "ACT6"});
    }
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    CControlTexts texts;
};

class ValveControlTest : public ::testing::Test {
protected:
    void SetUp() override { valve.Attach(); }

    // Marks and the recorded state agree, valve by valve.
    void ExpectMarksMatchState() {
        for (int i = 0; i < 32; ++i) {
            const bool on = valve.State(i / 8, i % 8) == VALVE_ON;
            EXPECT_EQ(owner.texts.Text(ControlId::kValveButtons[i]), on ? "O" : "F") << i;
        }
    }

    SimLog log;  // before the driver, so that its card logs here
    FakeOwner owner;
    CValveControl valve{owner, std::make_unique<CDaqOutput>()};
};

// The calls under test were made by SetUp; opening the tasks must not itself drive a line.
TEST_F(ValveControlTest, AttachOpensDev1AndWritesNothing) {
    EXPECT_TRUE(log.Writes().isEmpty());
    EXPECT_TRUE(valve.IsReady());
    EXPECT_EQ(owner.texts.Text(ControlId::DeviceId), "Dev1");
    EXPECT_EQ(owner.texts.Selection(ControlId::ActSelector), 0);
    EXPECT_EQ(valve.GetValveText(), "all off");
    ExpectMarksMatchState();
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(valve.ActRegister(k), kEmptyPattern);
    }
}

// The table pins down how a text is read. Brackets separate groups, empty groups are dropped, and
// the rest go to ports 0 to 3 in order, with a fifth ignored. In a group '1' is on and other
// characters are off, cut or padded to eight: "[1x1-2O1]" gives 10100010. Ports without a group
// are neither written nor changed.
TEST_F(ValveControlTest, ValveTextAppliesAndReadsBack) {
    const QString allOn = "all on";
    const QString allOff = "all off";
    const struct {
        const char* name;
        QString before;  // applied first, its writes not counted
        QString text;
        QList<SimWrite> writes;
        QString after;  // GetValveText
    } cases[] = {
        {"lower-case keyword",
         allOff,
         "all on",
         {W(0, "11111111"), W(1, "11111111"), W(2, "11111111"), W(3, "11111111")},
         allOn},
        {"upper-case keyword",
         allOff,
         "ALL ON",
         {W(0, "11111111"), W(1, "11111111"), W(2, "11111111"), W(3, "11111111")},
         allOn},
        {"mixed case is a group of port 0",
         allOn,
         "All On",
         {W(0, "00000000")},
         "[00000000][11111111][11111111][11111111]"},
        {"all off",
         allOn,
         "ALL OFF",
         {W(0, "00000000"), W(1, "00000000"), W(2, "00000000"), W(3, "00000000")},
         allOff},
        {"keyword with a blank is a group",
         allOn,
         "all off ",
         {W(0, "00000000")},
         "[00000000][11111111][11111111][11111111]"},
        {"short group pads with off",
         allOn,
         "[1]",
         {W(0, "10000000")},
         "[10000000][11111111][11111111][11111111]"},
        {"empty brackets drive nothing",
         allOff,
         "[][1]",
         {W(0, "10000000")},
         "[10000000][00000000][00000000][00000000]"},
        {"a blank between groups is a group",
         allOn,
         "[11] [00000001]",
         {W(0, "11000000"), W(1, "00000000"), W(2, "00000001")},
         "[11000000][00000000][00000001][11111111]"},
        {"five groups",
         allOff,
         "[1][01][001][0001][1]",
         {W(0, "10000000"), W(1, "01000000"), W(2, "00100000"), W(3, "00010000")},
         "[10000000][01000000][00100000][00010000]"},
        {"long group truncates",
         allOff,
         "[1111111111]",
         {W(0, "11111111")},
         "[11111111][00000000][00000000][00000000]"},
        {"other characters are off",
         allOn,
         "[1x1-2O1]",
         {W(0, "10100010")},
         "[10100010][11111111][11111111][11111111]"},
        {"no brackets at all",
         allOff,
         "0001",
         {W(0, "00010000")},
         "[00010000][00000000][00000000][00000000]"},
        {"empty text", allOn, "", {}, allOn},
        {"brackets only", allOn, "]][[]", {}, allOn},
        {"one valve on",
         allOff,
         "[00000000][00000000][00000001][00000000]",
         {W(0, "00000000"), W(1, "00000000"), W(2, "00000001"), W(3, "00000000")},
         "[00000000][00000000][00000001][00000000]"},
        {"row text of two valves",
         allOn,
         "[10000000][00000000][00000001][00000000]",
         {W(0, "10000000"), W(1, "00000000"), W(2, "00000001"), W(3, "00000000")},
         "[10000000][00000000][00000001][00000000]"},
        {"every valve off by groups",
         allOn,
         "[0][0][0][0]",
         {W(0, "00000000"), W(1, "00000000"), W(2, "00000000"), W(3, "00000000")},
         allOff},
        {"every valve on by groups",
         allOff,
         "[11111111][11111111][11111111][11111111]",
         {W(0, "11111111"), W(1, "11111111"), W(2, "11111111"), W(3, "11111111")},
         allOn},
    };
    // The cases share one driver. Each first applies a keyword that sets all four ports, so
    // nothing carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        valve.ApplyValveText(c.before);
        // Clearing flushes the log thread first; otherwise a late line from the preparing text
        // could land in the emptied file and be counted.
        log.Clear();
        valve.ApplyValveText(c.text);
        EXPECT_EQ(log.Writes(), c.writes);
        EXPECT_EQ(valve.GetValveText(), c.after);
        ExpectMarksMatchState();
        // What "<-- VALVE" puts in a row applies back to the same image.
        valve.ApplyValveText(valve.GetValveText());
        // The writes of this second application are not checked; the next case clears them from
        // the log.
        EXPECT_EQ(valve.GetValveText(), c.after);
    }
}

TEST_F(ValveControlTest, TogglesWriteTheWholePortOnce) {
    valve.ToggleValve(1, 0);
    valve.ToggleValve(1, 5);
    valve.TogglePort(1);  // line 0 on: all off, whatever the others were
    valve.TogglePort(1);  // line 0 off: all on
    valve.ToggleValve(3, 7);
    valve.ToggleValve(3, 7);
    valve.TogglePort(2);
    valve.ToggleValve(2, 0);
    valve.TogglePort(2);  // line 0 off, others on: all on
    const QList<SimWrite> want = {
        W(1, "10000000"), W(1, "10000100"), W(1, "00000000"), W(1, "11111111"), W(3, "00000001"),
        W(3, "00000000"), W(2, "11111111"), W(2, "01111111"), W(2, "11111111"),
    };
    EXPECT_EQ(log.Writes(), want);
    ExpectMarksMatchState();
}

// Covers ports, lines and registers just past either end, and states other than on and off. Such
// requests are ignored without a write.
TEST_F(ValveControlTest, OutOfRangeRequestsChangeNothing) {
    valve.ToggleValve(4, 0);
    valve.ToggleValve(0, 8);
    valve.ToggleValve(-1, 0);
    valve.TogglePort(4);
    // A pattern uses this value for a valve it leaves alone, so setting a valve to it must not
    // count as switching it off.
    valve.SetValve(0, 0, VALVE_NONE);
    valve.SetValve(0, 0, static_cast<ValveState>(7));
    valve.ApplyAct(6);
    valve.ApplyAct(-1);
    valve.RegisterAct(6, kEmptyPattern);
    EXPECT_TRUE(log.Writes().isEmpty());
    EXPECT_EQ(valve.State(0, 0), VALVE_OFF);
    ExpectMarksMatchState();
}

// A card opened anew starts from an image of all off, marks and port writes alike: the
// valve the operator switches next is written with the rest of its port off, as its marks
// say.
TEST_F(ValveControlTest, AReopenResetsTheImageAndWritesNothing) {
    const struct {
        const char* name;
        std::function<void(CValveControl&)> reopen;
        const char* device;
    } cases[] = {
        {"RUN with another card", [](CValveControl& v) { v.ChangeDevice("Sim2"); }, "Sim2"},
        {"Dev1 opened again", [](CValveControl& v) { v.OpenDevice(); }, "Dev1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        valve.ApplyValveText("all on");
        owner.texts.SetSelection(ControlId::ActSelector, 4);
        log.Clear();
        c.reopen(valve);
        EXPECT_TRUE(log.Writes().isEmpty());
        EXPECT_EQ(valve.GetValveText(), "all off");
        ExpectMarksMatchState();
        EXPECT_EQ(owner.texts.Text(ControlId::DeviceId), c.device);
        EXPECT_EQ(owner.texts.Selection(ControlId::ActSelector), 0);
        valve.ToggleValve(0, 1);
        EXPECT_EQ(log.Writes(), QList<SimWrite>{W(0, "01000000", c.device)});
    }
}

TEST_F(ValveControlTest, ActRegistersFlipAndSetInOrder) {
    // The entries are set out of order on purpose of the check below: writes follow port and line,
    // not the order in which a pattern was filled.
    ValvePattern pattern = kEmptyPattern;
    pattern[0][0] = VALVE_ON;
    pattern[1][3] = VALVE_OFF;
    pattern[0][5] = VALVE_OFF;
    valve.RegisterAct(2, pattern);
    EXPECT_EQ(valve.ActRegister(2), pattern);

    // The first press switches each valve to the opposite of its chosen mark, the next
    // ones back and forth, one port write per valve, port 0 line 0 first.
    valve.ApplyAct(2);
    // From all off, valve 0/0 marked on is switched off, 0/5 marked off is switched on, then 1/3
    // likewise. Registering added no write of its own. The parentheses keep the macro from
    // splitting the braced list at its commas.
    EXPECT_EQ(log.Writes(),
              (QList<SimWrite>{W(0, "00000000"), W(0, "00000100"), W(1, "00010000")}));
    log.Clear();
    valve.ApplyAct(2);
    // The second press sets the marks themselves, one valve at a time, so port 0 passes through
    // 10000100 before it reaches 10000000.
    EXPECT_EQ(log.Writes(),
              (QList<SimWrite>{W(0, "10000100"), W(0, "10000000"), W(1, "00000000")}));
    // The register alternates on its own, whatever happened to the valves in between,
    // and writes its port even where the valve already is as the register says.
    valve.ApplyValveText("all on");
    log.Clear();
    valve.ApplyAct(2);
    EXPECT_EQ(log.Writes(),
              (QList<SimWrite>{W(0, "01111111"), W(0, "01111111"), W(1, "11111111")}));
    ExpectMarksMatchState();

    // A new pattern replaces the whole register, the entries left out included.
    ValvePattern only = kEmptyPattern;
    only[3][7] = VALVE_ON;
    valve.RegisterAct(2, only);
    EXPECT_EQ(valve.ActRegister(2), only);
    log.Clear();
    valve.ApplyAct(2);
    // Registering also restarts the alternation: after three presses the next would have set the
    // marks, yet this one gives the opposite, switching 3/7 off in a port that was all on.
    EXPECT_EQ(log.Writes(), QList<SimWrite>{W(3, "11111110")});

    // An empty register writes nothing.
    log.Clear();
    valve.ApplyAct(0);
    EXPECT_TRUE(log.Writes().isEmpty());
}

// The calls the card sees, for the orders the log of writes cannot show.
class RecordingOutput : public CDigitalOutput {
public:
    explicit RecordingOutput(QStringList* calls) : calls(calls) {}
    int Open(const QString& device) override {
        *calls << "open " + device;
        return kOk;
    }
    int WritePort(int port, std::uint8_t) override {
        Heard();
        *calls << QString("write %1").arg(port);
        return kOk;
    }
    std::uint8_t ReadPort(int) const override { return 0; }
    void WritesDone() override {
        Heard();
        *calls << "done";
    }
    void Close() override { *calls << "close"; }
    std::function<void()> onCall;  // at each write and at WritesDone

private:
    void Heard() {
        if (onCall) {
            onCall();
        }
    }
    QStringList* calls;
};

TEST(ValveControlCalls, TheCardIsOpenedAndClosedInOrder) {
    QStringList calls;
    FakeOwner owner;
    {
        CValveControl valve(owner, std::make_unique<RecordingOutput>(&calls));
        valve.ChangeDevice("Early");  // before start-up only the name changes
        EXPECT_EQ(valve.Device(), "Early");
        EXPECT_TRUE(calls.isEmpty());
        valve.Attach();
        EXPECT_EQ(calls, QStringList{"open Dev1"});
        calls.clear();
        valve.ChangeDevice("Dev 2 ");  // as typed, blanks and all
        EXPECT_EQ(calls, QStringList{"open Dev 2 "});
        calls.clear();
        valve.ToggleValve(2, 2);
        valve.CloseDevice();
        EXPECT_EQ(calls, (QStringList{"write 2", "done", "close"}));
        calls.clear();
    }
    // Closed once: the driver going away later touches the card no more.
    EXPECT_TRUE(calls.isEmpty());
    {
        CValveControl valve(owner, std::make_unique<RecordingOutput>(&calls));
        valve.SetOffAtClose(true);
        valve.CloseDevice();  // never opened: nothing to write off
        EXPECT_TRUE(calls.isEmpty());
        valve.Attach();
        calls.clear();
        valve.CloseDevice();
        EXPECT_EQ(calls,
                  (QStringList{"write 0", "write 1", "write 2", "write 3", "done", "close"}));
        calls.clear();
    }
    EXPECT_TRUE(calls.isEmpty());
}

// The valves move first: a step writes every port it changes back to back, port 0 first,
// tells the card the writes are done, and only then are the panel's marks changed, all of
// them, from the image.
TEST(ValveControlCalls, PortsAreWrittenBackToBackBeforeTheMarks) {
    const struct {
        const char* name;
        std::function<void(CValveControl&)> op;
        QStringList writes;
        const char* after;  // the 32 marks, port 0 line 0 first
    } cases[] = {
        {"VALVE row, four ports",
         [](CValveControl& v) { v.ApplyValveText("[10101010][01010101][11110000][00001111]"); },
         {"write 0", "write 1", "write 2", "write 3"},
         "OFOFOFOF"
         "FOFOFOFO"
         "OOOOFFFF"
         "FFFFOOOO"},
        {"VALVE row, all on",
         [](CValveControl& v) { v.ApplyValveText("all on"); },
         {"write 0", "write 1", "write 2", "write 3"},
         "OOOOOOOO"
         "OOOOOOOO"
         "OOOOOOOO"
         "OOOOOOOO"},
        {"VALVE row, two groups",
         [](CValveControl& v) { v.ApplyValveText("[1][01]"); },
         {"write 0", "write 1"},
         "OFFFFFFF"
         "FOFFFFFF"
         "FFFFFFFF"
         "FFFFFFFF"},
        {"one valve",
         [](CValveControl& v) { v.ToggleValve(3, 7); },
         {"write 3"},
         "FFFFFFFF"
         "FFFFFFFF"
         "FFFFFFFF"
         "FFFFFFFO"},
        {"one port",
         [](CValveControl& v) { v.TogglePort(1); },
         {"write 1"},
         "FFFFFFFF"
         "OOOOOOOO"
         "FFFFFFFF"
         "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        QStringList calls;
        auto output = std::make_unique<RecordingOutput>(&calls);
        RecordingOutput* card = output.get();
        CValveControl valve(owner, std::move(output));
        valve.Attach();
        const auto marks = [&owner] {
            QString shown;
            for (const int id : ControlId::kValveButtons) {
                shown += owner.texts.Text(id);
            }
            return shown;
        };
        QStringList marksAtCalls;
        card->onCall = [&] { marksAtCalls << marks(); };
        calls.clear();
        c.op(valve);
        EXPECT_EQ(calls, c.writes + QStringList{"done"});
        EXPECT_EQ(marksAtCalls, QStringList(c.writes.size() + 1, QString(32, u'F')));
        EXPECT_EQ(marks(), c.after);
    }
}

// No card at all: the valves still switch on the panel and in the image, quietly.
TEST(ValveControlWithoutCard, PanelStillWorks) {
    FakeOwner owner;
    CValveControl valve{owner, std::make_unique<CDaqOutput>()};
    {
        // The start's Dev1 is the simulated card: a card of the machine running the test
        // is never opened. No machine has a 256th card.
        const ScopedEnv simulated(CDaqOutput::kSimVariable, "1");
        valve.Attach();
    }
    const ScopedEnv simulated(CDaqOutput::kSimVariable);
    valve.ChangeDevice("Dev256");
    EXPECT_TRUE(valve.IsReady());
    valve.ToggleValve(0, 3);
    valve.TogglePort(2);
    valve.ApplyValveText("[1]");
    EXPECT_EQ(valve.GetValveText(), "[10000000][00000000][11111111][00000000]");
    EXPECT_EQ(owner.texts.Text(ControlId::kValveButtons[16]), "O");
    EXPECT_EQ(owner.texts.Text(ControlId::kValveButtons[3]), "F");
    EXPECT_EQ(owner.texts.Text(ControlId::DeviceId), "Dev256");
}

}  // namespace
