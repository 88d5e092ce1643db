#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/uv/CUVControl.h"
#include "devices/uv/LampModels.h"
#include "devices/uv/Lc8Protocol.h"
#include "devices/uv/XciteProtocol.h"
#include "platform/CManualTimerService.h"
#include "serial/CComPortUI.h"
#include "tests/Said.h"
#include "tests/devices/uv/FakeLamp.h"

using namespace std::chrono_literals;

namespace {

enum : int { kLc8 = CUVControl::kLc8, kXcite = CUVControl::kXcite };

// A lamp driver on a fake link, past its start-up poll, with the clock at the test's 0 ms.
struct LampBench {
    CManualTimerService timers;
    FakeLampOwner owner;
    FakeLampPort port{timers};
    CUVControl uv{owner, port, timers};
    CTimerService::TimePoint t0;

    explicit LampBench(int model = kLc8) {
        uv.Init();
        timers.Advance(2s);
        if (model != kLc8) {
            uv.SetModel(model);
            timers.Advance(2s);
            // The lamp answers the poll's last question, "cc", so nothing is awaited.
            Receive("0\r\n");
        }
        port.writes.clear();
        owner.focus.clear();
        t0 = timers.Now();
    }

    // The time is absolute, counted from t0, not added to the last call: At(100) followed by
    // At(200) ends at 200 ms. Timers due on the way fire at their own times.
    void At(int ms) { timers.AdvanceTo(t0 + std::chrono::milliseconds(ms)); }
    void Field(const char* text) { owner.texts.SetText(1007, text); }
    void Receive(const QByteArray& bytes) { port.Receive(bytes); }

    // "ms bytes" for each write since 0 ms, CR shown as "\r".
    std::vector<std::string> Stream() const {
        // The time comes from the link's record of each write, not from the clock now, so the
        // whole stream can be read once at the end.
        std::vector<std::string> out;
        for (const auto& w : port.writes) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.at - t0);
            // The CR is made visible, so a command that is nothing but a CR still shows, as "0
            // \r".
            out.push_back(std::to_string(ms.count()) + " " +
                          QByteArray(w.bytes).replace("\r", "\\r").toStdString());
        }
        return out;
    }
};

using Stream = std::vector<std::string>;

TEST(UVControl, PortDefaultsAreCom4At9600) {
    CComPortUI settings;
    settings.baudRate = 19200;
    settings.dataBits = 7;
    LampBench bench;
    bench.uv.SetPortDefaults(settings);
    EXPECT_EQ(settings.portNumber, 4);
    EXPECT_EQ(settings.portName, "COM4");
    EXPECT_EQ(settings.baudRate, 9600);
    EXPECT_EQ(settings.dataBits, 7);
}

TEST(UVControl, StartUpShowsIdleAndPollsTheLc8WithoutBlocking) {
    CManualTimerService timers;
    FakeLampOwner owner;
    owner.texts.SetSelection(1013, 1);
    owner.texts.SetText(1005, "37");
    FakeLampPort port(timers);
    CUVControl uv(owner, port, timers);
    const auto t0 = timers.Now();
    uv.Init();

    EXPECT_EQ(owner.texts.Text(1006), "Lamp Status: IDLE");
    EXPECT_EQ(owner.texts.Text(1011), "Lamp OFF");
    EXPECT_EQ(owner.texts.Text(1005), "0");
    EXPECT_EQ(owner.texts.Selection(1013), 0);
    EXPECT_TRUE(port.writes.empty());

    // Each question is its own timed step: between them the bench thread is free.
    std::vector<std::pair<long, QByteArray>> seen;
    while (auto next = timers.NextDeadline()) {
        timers.AdvanceTo(*next);
        for (const auto& w : port.writes) {
            seen.emplace_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(w.at - t0).count(), w.bytes);
        }
        port.writes.clear();
    }
    const std::vector<std::pair<long, QByteArray>> want = {
        {800, "INP\r"}, {900, "ATQ\r"}, {1000, "INTQ\r"}, {1100, "CNTQ\r"}};
    EXPECT_EQ(seen, want);
}

// The shutter commands the driver told of: the set, the command, whether it opens.
using Heard = std::vector<std::tuple<const LampCommandSet*, std::string, bool>>;

void Listen(CUVControl& uv, Heard& heard) {
    uv.OnShutterSent([&heard](const LampCommandSet& set, const char* command, bool open) {
        heard.emplace_back(&set, command, open);
    });
}

TEST(UVControl, CommandsGoOutOnlyForAKnownModel) {
    LampBench bench;
    Heard heard;
    Listen(bench.uv, heard);
    bench.uv.SetModel(2);
    bench.uv.ToggleLamp();
    bench.uv.SetShutter(1);
    bench.At(5000);
    EXPECT_TRUE(bench.port.writes.empty());
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(bench.owner.texts.Text(1014), "Opened");
}

// DEVICE lists each model at its number, and choosing the number sends that model's
// commands; a number no model has chooses none.
TEST(UVControl, EveryLampModelIsChosenByItsNumber) {
    const struct {
        const char* shown;
        int number;
        const LampCommandSet* set;
    } want[] = {
        {" LC8", kLc8, &Lc8Protocol::kCommandSet},
        {" XCITE", kXcite, &XciteProtocol::kCommandSet},
    };
    const auto models = LampModels::All();
    ASSERT_EQ(models.size(), std::size(want));
    const QStringList items = LampModels::DeviceItems();
    for (std::size_t i = 0; i < models.size(); ++i) {
        const LampModels::Model& m = models[i];
        SCOPED_TRACE(m.shown);
        EXPECT_STREQ(m.shown, want[i].shown);
        EXPECT_EQ(m.number, want[i].number);
        EXPECT_EQ(m.commands, want[i].set);
        EXPECT_EQ(items.value(int(i)), QString(m.shown));
        EXPECT_EQ(LampModels::CommandSetOf(m.number), m.commands);

        LampBench bench(m.number == kLc8 ? kXcite : kLc8);
        bench.uv.SetModel(m.number);
        EXPECT_EQ(bench.uv.Model(), m.number);
        bench.uv.ToggleLamp();
        bench.uv.ReadExposure();
        EXPECT_EQ(bench.Stream(),
                  (Stream{std::string("0 ") + m.commands->lampOn + "\\r",
                          std::string("0 ") + m.commands->askExposure.command + "\\r"}));
    }
    EXPECT_EQ(LampModels::CommandSetOf(-1), nullptr);
    EXPECT_EQ(LampModels::CommandSetOf(int(models.size())), nullptr);
}

// Every way the shutter moves, in every model: the listener hears each command as it went
// out, with the set it belongs to; a command written while the link is down is heard by
// nobody.
TEST(UVControl, EveryShutterCommandSentIsHeardWithItsSet) {
    const struct {
        const char* name;
        std::function<void(LampBench&, int other)> run;
        std::vector<bool> opens;
    } ops[] = {
        {"AUTO and its timed close",
         [](LampBench& b, int) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(1500);
         },
         {true, false}},
        // The close after AUTO is the opener's, whichever model is chosen by then.
        {"AUTO, then another model chosen",
         [](LampBench& b, int other) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.uv.SetModel(other);
             b.At(1500);
         },
         {true, false}},
        {"MANUAL twice",
         [](LampBench& b, int) {
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
         },
         {true, false}},
        {"UV rows ON and OFF",
         [](LampBench& b, int) {
             b.uv.ApplyUVText("ON");
             b.uv.ApplyUVText("OFF");
         },
         {true, false}},
        {"on the way out", [](LampBench& b, int) { b.uv.CloseEveryOpenShutter(); }, {false}},
    };
    for (const LampModels::Model& m : LampModels::All()) {
        const int other = m.number == kLc8 ? kXcite : kLc8;
        for (const auto& op : ops) {
            for (const bool linkUp : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << m.shown << ", " << op.name << (linkUp ? "" : ", link down"));
                LampBench bench(m.number);
                Heard heard;
                Listen(bench.uv, heard);
                if (!linkUp) {
                    bench.port.closePort();
                }
                op.run(bench, other);
                Heard want;
                std::vector<std::string> written;
                for (const bool open : op.opens) {
                    const char* command = open ? m.commands->shutterOpen : m.commands->shutterClose;
                    if (linkUp) {
                        want.emplace_back(m.commands, command, open);
                    }
                    written.push_back(std::string(command) + '\r');
                }
                EXPECT_EQ(heard, want);
                // What was heard is what the lamp got, in its order.
                std::vector<std::string> shutterWrites;
                for (const auto& w : bench.port.writes) {
                    if (std::find(written.begin(), written.end(), w.bytes.toStdString()) !=
                        written.end()) {
                        shutterWrites.push_back(w.bytes.toStdString());
                    }
                }
                EXPECT_EQ(shutterWrites, linkUp ? written : std::vector<std::string>{});
            }
        }
    }
}

// What a reply line does: the panel texts and the beliefs afterwards.
struct Panel {
    // The defaults are the panel as LampBench leaves it, so a case names just the texts its lines
    // change, and every text left out is checked to be untouched.
    QString status = "Lamp Status: IDLE";
    QString lamp = "Lamp OFF";
    QString manual = "MANUAL";
    QString intensity = "0";
    QString exposure = "0";
    QString control = "Control";
};
// What the driver holds to be true of the lamp, as its getters return it. An expectedReply of 0
// means that no answer is awaited.
struct Beliefs {
    int lampOn = 0;
    int shutterOpen = 0;
    int controlMode = 0;
    int intensity = 0;
    int exposureMs = 0;
    int expectedReply = 0;
};
// Order of use: before runs, its writes are dropped, then lines are parsed. So sent holds only
// what the replies themselves made the driver write, and is empty unless a case says otherwise.
struct ReplyCase {
    const char* name;
    int model;
    std::function<void(CUVControl&)> before;  // what the driver did before the lines came
    std::vector<QByteArray> lines;
    Panel panel;
    Beliefs beliefs;
    Stream sent = {};
};

void Nothing(CUVControl&) {}
// Makes the driver believe the shutter is open. "INP03" changes the shutter's text to "Closed"
// only then; with the shutter already believed closed, the text stays "MANUAL".
void OpenShutter(CUVControl& uv) {
    uv.SetShutter(1);
}
// An XCITE answer is a bare number that does not say what it measures, so it counts only after a
// question. Asked for the exposure, "15" is tenths of a second and becomes 1500 ms.
void AskExposure(CUVControl& uv) {
    uv.ReadExposure();
}
// After this question the same kind of number is a level: "3" shows as 50 percent.
void AskIntensity(CUVControl& uv) {
    uv.ReadIntensity();
}

// LC8 lines carry their own meaning and need no question first. Where a case has two lines, the
// first often sets a value that the second must replace or leave alone: "AT002.3" then "AT0" ends
// at 0, while "INT050" then "INT1" stays at 50. Status and control lines must match exactly, so "
// INP01" and "CNT1 " do nothing, but an exposure is found even behind other text.
TEST(UVControl, ReplyLinesTable) {
    const ReplyCase cases[] = {
        // LC8
        {"exposure", kLc8, Nothing, {"AT001.5"}, {.exposure = "1500"}, {.exposureMs = 1500}},
        {"exposure, no number", kLc8, Nothing, {"AT002.3", "AT0"}, {}, {}},
        {"exposure, thousandths exact",
         kLc8,
         Nothing,
         {"AT000.29"},
         {.exposure = "290"},
         {.exposureMs = 290}},
        {"exposure, digits past ms dropped",
         kLc8,
         Nothing,
         {"AT0 1.23456"},
         {.exposure = "1234"},
         {.exposureMs = 1234}},
        {"exposure wins over intensity",
         kLc8,
         Nothing,
         {"INT050AT001.5"},
         {.exposure = "1500"},
         {.exposureMs = 1500}},
        {"lamp off",
         kLc8,
         Nothing,
         {"INP01", "INP00"},
         {.status = "Lamp Status: OFF", .lamp = "Lamp OFF"},
         {}},
        {"lamp on",
         kLc8,
         Nothing,
         {"INP01"},
         {.status = "Lamp Status: ON", .lamp = "Lamp ON"},
         {.lampOn = 1}},
        {"stable, shutter believed open",
         kLc8,
         OpenShutter,
         {"INP03"},
         {.status = "Lamp Status: STABLE", .lamp = "Lamp ON", .manual = "Closed"},
         {.lampOn = 1}},
        {"stable, shutter closed",
         kLc8,
         Nothing,
         {"INP03"},
         {.status = "Lamp Status: STABLE", .lamp = "Lamp ON"},
         {.lampOn = 1}},
        {"shutter open reported",
         kLc8,
         Nothing,
         {"INP07", "INP07"},
         {.manual = "Opened"},
         {.shutterOpen = 1}},
        {"min", kLc8, Nothing, {"INP09"}, {.lamp = "Lamp MIN"}, {}},
        {"max", kLc8, Nothing, {"INP08", "INP10"}, {.lamp = "Lamp MAX"}, {}},
        {"unknown status", kLc8, Nothing, {"INP02", "INP011", " INP01", "INP"}, {}, {}},
        {"intensity 100", kLc8, Nothing, {"INT100"}, {.intensity = "100"}, {.intensity = 100}},
        {"intensity 50", kLc8, Nothing, {"INT050"}, {.intensity = "50"}, {.intensity = 50}},
        {"INT0 alone", kLc8, Nothing, {"INT050", "INT0"}, {}, {}},
        {"INT1 and INT2 ignored",
         kLc8,
         Nothing,
         {"INT050", "INT1", "INT2"},
         {.intensity = "50"},
         {.intensity = 50}},
        {"step done asks", kLc8, Nothing, {"INT0OK"}, {}, {}, {"0 INTQ\\r"}},
        {"computer control", kLc8, Nothing, {"CNT1OK"}, {.control = "COM"}, {.controlMode = 1}},
        {"front control", kLc8, Nothing, {"CNT1", "CNT0"}, {.control = "FRONT"}, {}},
        {"other CNT ignored", kLc8, Nothing, {"CNT2", "CNT1 ", "CNTQ"}, {}, {}},
        {"noise", kLc8, Nothing, {"", "HELLO", "15"}, {}, {}},
        // XCITE
        {"empty line keeps the expectation",
         kXcite,
         AskExposure,
         {"", "15"},
         {.exposure = "1500"},
         {.exposureMs = 1500}},
        {"level 3", kXcite, AskIntensity, {"3"}, {.intensity = "50"}, {.intensity = 50}},
        {"level 7 keeps the percent",
         kXcite,
         [](CUVControl& uv) {
             // Level 4 is answered first and sets 100 percent. The second question is needed
             // because an answer uses up the expectation; without it the "7" would be ignored for
             // being unasked, not for being out of range.
             uv.ReadIntensity();
             uv.ParseLine("4");
             uv.ReadIntensity();
         },
         {"7"},
         {.intensity = "100"},
         {.intensity = 100}},
        {"error line then answer",
         kXcite,
         AskExposure,
         {"err", "15"},
         {.exposure = "1500"},
         {.exposureMs = 1500}},
        {"nothing awaited", kXcite, Nothing, {"15"}, {}, {}},
        {"only the first answer",
         kXcite,
         AskExposure,
         {"15", "30"},
         {.exposure = "1500"},
         {.exposureMs = 1500}},
        {"not a number", kXcite, AskExposure, {"x"}, {}, {}},
        {"answer still awaited", kXcite, AskIntensity, {"", "e"}, {}, {.expectedReply = 4}},
        {"no lamp status on the XCITE", kXcite, Nothing, {"INP01", "CNT1", "AT001.5"}, {}, {}},
        {"huge exposure saturates",
         kXcite,
         AskExposure,
         {"99999999999"},
         {.exposure = "2147483647"},
         {.exposureMs = 2147483647}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        LampBench bench(c.model);
        c.before(bench.uv);
        // Questions sent by before are not part of what the lines caused.
        bench.port.writes.clear();
        for (const QByteArray& line : c.lines) {
            // Goes past the framing, so a line here has no CR or LF; framing has its own test
            // below.
            bench.uv.ParseLine(line);
        }
        const CControlTexts& t = bench.owner.texts;
        EXPECT_EQ(t.Text(1006), c.panel.status);
        EXPECT_EQ(t.Text(1011), c.panel.lamp);
        EXPECT_EQ(t.Text(1014), c.panel.manual);
        EXPECT_EQ(t.Text(1005), c.panel.intensity);
        EXPECT_EQ(t.Text(1007), c.panel.exposure);
        EXPECT_EQ(t.Text(1010), c.panel.control);
        EXPECT_EQ(bench.uv.LampOn(), c.beliefs.lampOn);
        EXPECT_EQ(bench.uv.ShutterOpen(), c.beliefs.shutterOpen);
        EXPECT_EQ(bench.uv.ControlMode(), c.beliefs.controlMode);
        EXPECT_EQ(bench.uv.Intensity(), c.beliefs.intensity);
        EXPECT_EQ(bench.uv.ExposureMs(), c.beliefs.exposureMs);
        EXPECT_EQ(bench.uv.ExpectedReply(), c.beliefs.expectedReply);
        EXPECT_EQ(bench.Stream(), c.sent);
    }
}

// A line acts only once its end arrives: "AT00" changes nothing until "1.5\r" completes it, and
// "INP0" waits for "1\n". The LF after the CR makes an empty line, which must do nothing. One
// chunk may finish several lines, each handled in turn.
TEST(UVControl, RepliesAreFramedAtCrOrLf) {
    LampBench lc8;
    lc8.Receive("AT00");
    EXPECT_EQ(lc8.owner.texts.Text(1007), "0");
    lc8.Receive("1.5\r\nINT0OK\rINP0");
    EXPECT_EQ(lc8.owner.texts.Text(1007), "1500");
    EXPECT_EQ(lc8.Stream(), Stream{"0 INTQ\\r"});
    lc8.Receive("1\n");
    EXPECT_EQ(lc8.owner.texts.Text(1011), "Lamp ON");

    // The XCITE ends its numbers with CR LF; the empty line between is no answer.
    LampBench xcite(kXcite);
    xcite.uv.ReadExposure();
    // The empty line comes before the number and must not use up the expectation, or the "15"
    // would be dropped. The number itself is split over two chunks.
    xcite.Receive("\r\n1");
    xcite.Receive("5\r\n");
    EXPECT_EQ(xcite.owner.texts.Text(1007), "1500");
}

// One scenario and its complete list of writes. Extra writes fail a case just as missing ones do.
struct StreamCase {
    const char* name;
    int model;
    std::function<void(LampBench&)> run;
    Stream want;
};

void RunStreams(const std::vector<StreamCase>& cases) {
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", model " << c.model);
        LampBench bench(c.model);
        c.run(bench);
        // Sixty seconds is beyond every delay these cases use, so anything still scheduled gets to
        // write. Idle then shows that no timer was left running or keeps rearming itself.
        bench.At(60000);
        EXPECT_EQ(bench.Stream(), c.want);
        EXPECT_TRUE(bench.timers.Idle());
    }
}

// Expected times show the driver's own delays: the LC8's step is stopped by INT0 after 35 ms, an
// XCITE setting is read back after 200 ms, and a model change starts its poll after 200 ms.
TEST(UVControl, PanelCommandStreams) {
    RunStreams({
        {"SET, LC8",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.WriteExposure();
             b.At(100);
             b.Field("123400");
             b.uv.WriteExposure();
             b.At(200);
             // The leading number is used and the rest ignored: 1250 ms is sent as 1.3 seconds.
             b.Field("1250 ms");
             b.uv.WriteExposure();
         },
         {"0 AT001.5\\r", "100 AT0123.4\\r", "200 AT001.3\\r"}},
        {"SET, XCITE, read back",
         kXcite,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.WriteExposure();
             b.At(1000);
             // One below the XCITE's minimum of 200 ms. Neither the time nor its read-back goes
             // out.
             b.Field("199");
             b.uv.WriteExposure();
         },
         {"0 c015\\r", "200 cc\\r"}},
        {"intensity up at 99, then at 100",
         kLc8,
         [](LampBench& b) {
             // A reply puts the driver at 99. The first step sends INT1 and counts to 100 without
             // waiting for an answer, so the second finds itself at the top and sends nothing.
             b.uv.ParseLine("INT099");
             b.uv.StepIntensity(true);
             b.At(100);
             b.uv.StepIntensity(true);
         },
         {"0 INT1\\r", "35 INT0\\r"}},
        {"intensity down at 1, then at 0",
         kLc8,
         [](LampBench& b) {
             // The mirror case: the step from 1 to 0 goes out as INT2, and the one at 0 is
             // dropped.
             b.uv.ParseLine("INT001");
             b.uv.StepIntensity(false);
             b.At(100);
             b.uv.StepIntensity(false);
         },
         {"0 INT2\\r", "35 INT0\\r"}},
        {"two quick steps each get their INT0",
         kLc8,
         [](LampBench& b) {
             b.uv.ParseLine("INT050");
             b.uv.StepIntensity(true);
             // The second step comes before the first one's INT0 is due at 35 ms. Each keeps its
             // own stop, at 35 and 45 ms; one timer restarted by the second step would lose the
             // first.
             b.At(10);
             b.uv.StepIntensity(true);
         },
         {"0 INT1\\r", "10 INT1\\r", "35 INT0\\r", "45 INT0\\r"}},
        {"XCITE levels to the top and past it",
         kXcite,
         [](LampBench& b) {
             // Each step sends the new level and asks for it 200 ms later. The fifth, at 4000 ms,
             // is already at level 4 and sends neither.
             for (int i = 0; i < 5; ++i) {
                 b.At(i * 1000);
                 b.uv.StepIntensity(true);
             }
         },
         {"0 i1\\r", "200 ii\\r", "1000 i2\\r", "1200 ii\\r", "2000 i3\\r", "2200 ii\\r",
          "3000 i4\\r", "3200 ii\\r"}},
        {"XCITE down at level 0", kXcite, [](LampBench& b) { b.uv.StepIntensity(false); }, {}},
        {"AUTO 0",
         kLc8,
         [](LampBench& b) {
             // A time of 0 opens the shutter and schedules no close.
             b.Field("0");
             b.uv.AutoExpose();
         },
         {"0 S1\\r"}},
        {"AUTO not a number",
         kXcite,
         [](LampBench& b) {
             // Text that is not a number reads as 0, with the same result as above.
             b.Field("abc");
             b.uv.AutoExpose();
         },
         {"0 mm\\r"}},
        {"UV rows",
         kLc8,
         [](LampBench& b) {
             // Of these six only the last, "ON", writes anything. A row's text must be all upper
             // or all lower case, with no blanks around it.
             for (const char* text : {"On", " ON", "ON ", "Off", "", "ON"}) {
                 b.uv.ApplyUVText(text);
             }
             b.At(100);
             b.uv.ApplyUVText("OFF");
             b.At(200);
             b.uv.ApplyUVText("on");
             b.uv.ApplyUVText("off");
         },
         {"0 S1\\r", "100 S0\\r", "200 S1\\r", "200 S0\\r"}},
        {"UV rows, XCITE",
         kXcite,
         [](LampBench& b) {
             b.uv.ApplyUVText("ON");
             b.At(100);
             b.uv.ApplyUVText("OFF");
         },
         {"0 mm\\r", "100 zz\\r"}},
        {"to XCITE and back",
         kLc8,
         [](LampBench& b) {
             // Each model is polled with its own questions at its own pace: 200 ms apart for the
             // XCITE, 100 ms for the LC8.
             b.uv.SetModel(kXcite);
             b.At(1000);
             b.uv.SetModel(kLc8);
         },
         {"200 tt\\r", "400 ii\\r", "600 cc\\r", "1200 INP\\r", "1300 ATQ\\r", "1400 INTQ\\r",
          "1500 CNTQ\\r"}},
        {"a second change restarts the poll",
         kLc8,
         [](LampBench& b) {
             b.uv.SetModel(kXcite);
             b.At(300);
             // Comes between "tt" at 200 ms and "ii", due at 400 ms. The rest of the old poll is
             // dropped and a full one starts from here, although the model is the same.
             b.uv.SetModel(kXcite);
         },
         {"200 tt\\r", "500 tt\\r", "700 ii\\r", "900 cc\\r"}},
    });
}

TEST(UVControl, ModelChangeMovesFocusToThePanelAndKeepsBeliefs) {
    LampBench bench;
    bench.uv.ToggleLamp();
    bench.uv.SetShutter(1);
    bench.uv.SetModel(kXcite);
    // LampBench cleared the list after its own setup, so this is the one focus call of the change
    // above.
    EXPECT_EQ(bench.owner.focus, std::vector<int>{1026});
    EXPECT_EQ(bench.uv.Model(), kXcite);
    EXPECT_EQ(bench.uv.LampOn(), 1);
    EXPECT_EQ(bench.uv.ShutterOpen(), 1);
    // A toggle acts on the belief, so turning the lamp off here depends on the change of model
    // having kept it on.
    bench.uv.ToggleLamp();
    EXPECT_EQ(bench.uv.LampOn(), 0);
}

TEST(UVControl, XciteReadBacksSetTheFields) {
    LampBench bench(kXcite);
    bench.uv.StepIntensity(true);
    bench.At(200);
    // The step went to level 1, but the lamp answers 2. The field shows the answer, 25 percent.
    bench.Receive("2\r\n");
    EXPECT_EQ(bench.owner.texts.Text(1005), "25");
    bench.Field("700");
    bench.uv.WriteExposure();
    bench.At(400);
    // Seven tenths of a second, shown as 700 ms.
    bench.Receive("7\r\n");
    EXPECT_EQ(bench.owner.texts.Text(1007), "700");
    // A step past the top sends nothing, yet the next line is read as a level.
    for (int i = 0; i < 3; ++i) {
        // Brings the level to its top, 4, so that the next step has nowhere to go.
        bench.uv.StepIntensity(true);
    }
    bench.port.writes.clear();
    bench.uv.StepIntensity(true);
    EXPECT_TRUE(bench.port.writes.empty());
    bench.Receive("1\r\n");
    EXPECT_EQ(bench.owner.texts.Text(1005), "12");
    // The answer "1" changed the percentage shown but not the level, so the arrows go on counting
    // from 4.
    EXPECT_EQ(bench.uv.XciteLevel(), 4);
}

// The same panel operation in each command set.
TEST(UVControl, EachOperationInEachCommandSet) {
    const struct {
        const char* name;
        std::function<void(LampBench&)> run;
        std::vector<Stream> byModel;  // in the model table's order: LC8, XCITE
    } cases[] = {
        {"READ", [](LampBench& b) { b.uv.ReadExposure(); }, {{"0 ATQ\\r"}, {"0 cc\\r"}}},
        {"AUTO 1500",
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
         },
         {{"0 S1\\r", "1500 S0\\r"}, {"0 mm\\r", "1500 zz\\r"}}},
        {"LAMP twice",
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.uv.ToggleLamp();
         },
         // The LC8 is asked what the presses left, once.
         {{"0 L1\\r", "0 L0\\r", "100 INP\\r"}, {"0 ss\\r", "0 ss\\r"}}},
        // The XCITE's control toggle is a bare CR.
        {"Control twice",
         [](LampBench& b) {
             b.uv.ToggleControl();
             b.uv.ToggleControl();
         },
         {{"0 CNT1\\r", "0 CNT0\\r", "100 CNTQ\\r"}, {"0 \\r", "0 \\r"}}},
        {"MANUAL twice",
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
         },
         {{"0 S1\\r", "0 S0\\r"}, {"0 mm\\r", "0 zz\\r"}}},
        // Each lamp gets its own questions, never the other's.
        {"status request",
         [](LampBench& b) { b.uv.QueryStatus(); },
         {{"0 INP\\r", "100 ATQ\\r", "200 INTQ\\r", "300 CNTQ\\r"},
          {"0 tt\\r", "200 ii\\r", "400 cc\\r"}}},
    };
    std::vector<StreamCase> streams;
    for (const auto& c : cases) {
        // A model added to the table needs its streams here.
        ASSERT_EQ(c.byModel.size(), LampModels::All().size()) << c.name;
        for (const LampModels::Model& m : LampModels::All()) {
            streams.push_back({c.name, m.number, c.run, c.byModel[std::size_t(m.number)]});
        }
    }
    RunStreams(streams);
}

// The panel follows the lamp: LAMP and Control are followed by the question whose answer
// shows what they did, and a lamp that does not answer, or a link that is not open, is
// said in the status, with the cause in its tooltip. Each case starts after a start-up
// poll the lamp answered: the LC8 with "INP00".
// The poll's question, then LAMP before its answer: "INP00" says what the lamp was before
// it was lit, and the next LAMP must still switch it off.
TEST(UVControl, AnAnswerToAQuestionPutBeforeLampDoesNotUndoIt) {
    LampBench b;
    b.uv.QueryStatus();
    ASSERT_FALSE(b.port.writes.empty());
    ASSERT_EQ(QByteArray(b.port.writes.front().bytes), "INP\r");
    b.uv.ToggleLamp();
    b.Receive("INP00\r");
    b.port.writes.clear();
    b.uv.ToggleLamp();
    ASSERT_FALSE(b.port.writes.empty());
    EXPECT_EQ(QByteArray(b.port.writes.front().bytes), "L0\r");
}

TEST(UVControl, ThePanelFollowsTheLampAndSaysWhenItIsSilent) {
    const QString wait = QString::number(CUVControl::kReplyWait.count());
    const struct {
        const char* name;
        int model;
        std::function<void(LampBench&)> run;
        QString status;
        QString tipHas;  // a part of the status's tooltip; "" for none
        QString lamp = "Lamp OFF";
        QString control = "Control";
    } cases[] = {
        {"LAMP, the lamp lit", kLc8,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(100);
             b.Receive("INP01\r");
             b.At(60000);
         },
         "Lamp Status: ON", "", "Lamp ON"},
        {"LAMP, the lamp stayed off", kLc8,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(100);
             b.Receive("INP00\r");
         },
         "Lamp Status: OFF", ""},
        {"Control, the lamp took it", kLc8,
         [](LampBench& b) {
             b.uv.ToggleControl();
             b.At(100);
             b.Receive("CNT1\r");
             b.At(60000);
         },
         "Lamp Status: OFF", "", "Lamp OFF", "COM"},
        {"LAMP, unanswered just under the wait", kLc8,
         [&wait](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(100 + wait.toInt() - 1);
         },
         "Lamp Status: OFF", ""},
        {"LAMP, unanswered", kLc8,
         [&wait](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(100 + wait.toInt());
         },
         "Lamp Status: no reply", "has not answered \"INP\" for 2 s"},
        {"a line the lamp never sends is no answer", kLc8,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(100);
             b.Receive("HELLO\rINP02\r\r");
             b.At(60000);
         },
         "Lamp Status: no reply", "\"INP\""},
        {"a late answer ends the silence", kLc8,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.At(30000);
             b.Receive("INP01\r");
         },
         "Lamp Status: ON", "", "Lamp ON"},
        {"any answer ends the silence", kLc8,
         [](LampBench& b) {
             b.uv.ReadExposure();
             b.At(30000);
             b.Receive("AT001.5\r");
         },
         "Lamp Status: OFF", ""},
        // It has no lamp status of its own to show.
        {"the XCITE asks nothing after LAMP", kXcite,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.uv.ToggleControl();
             b.At(60000);
         },
         "Lamp Status: IDLE", ""},
        {"the XCITE's unanswered READ", kXcite,
         [](LampBench& b) {
             b.uv.ReadExposure();
             b.At(60000);
         },
         "Lamp Status: no reply", "\"cc\""},
        {"the link lost", kLc8,
         [](LampBench& b) {
             b.uv.ToggleLamp();
             b.port.closePort();
             b.uv.LinkClosed();
             b.At(60000);
         },
         "Lamp Status: no lamp link", "the COM button's tooltip says why"},
        // What the lamp said before its link went says nothing of the lamp now there.
        {"the link back", kLc8,
         [](LampBench& b) {
             b.port.closePort();
             b.uv.LinkClosed();
             b.port.openPort(CComPortUI());
             b.uv.LinkOpened();
         },
         "Lamp Status: IDLE", ""},
        {"the link closed at the start", kLc8,
         [](LampBench& b) {
             b.port.closePort();
             b.uv.Init();
             b.uv.ToggleLamp();
             b.uv.ReadExposure();
             b.At(60000);
         },
         "Lamp Status: no lamp link", "Press COM and OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LampBench bench(c.model);
        if (c.model == kLc8) {
            bench.Receive("INP00\r");
        }
        c.run(bench);
        const CControlTexts& t = bench.owner.texts;
        EXPECT_EQ(t.Text(1006), c.status);
        if (c.tipHas.isEmpty()) {
            EXPECT_EQ(t.Tip(1006), "");
        } else {
            EXPECT_TRUE(t.Tip(1006).contains(c.tipHas)) << t.Tip(1006).toStdString();
        }
        EXPECT_EQ(t.Text(1011), c.lamp);
        EXPECT_EQ(t.Text(1010), c.control);
    }
}

// The shutter close after AUTO happens at its time whatever else the lamp is asked to do
// meanwhile, and belongs to the latest AUTO.
TEST(UVControl, AutomaticCloseAlwaysHappens) {
    RunStreams({
        {"intensity step during AUTO",
         kLc8,
         [](LampBench& b) {
             b.uv.ParseLine("INT050");
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             // The step's INT0 runs on its own timer, at 535 ms, and leaves the close at 1500 ms.
             b.uv.StepIntensity(true);
         },
         {"0 S1\\r", "500 INT1\\r", "535 INT0\\r", "1500 S0\\r"}},
        {"intensity step, SET and model change during AUTO",
         kXcite,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             b.uv.StepIntensity(true);
             b.uv.WriteExposure();
             b.At(1000);
             // Choosing the same model still starts a poll. Its questions at 1200, 1400 and 1600
             // ms run around the close at 1500 ms without moving it.
             b.uv.SetModel(kXcite);
         },
         {"0 mm\\r", "500 i1\\r", "500 c015\\r", "700 ii\\r", "700 cc\\r", "1200 tt\\r",
          "1400 ii\\r", "1500 zz\\r", "1600 cc\\r"}},
        {"a second AUTO replaces the close",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(1000);
             // The new close is due at 1000 + 1000 = 2000 ms. The old one at 1500 ms must be gone,
             // or it would cut the second exposure to half.
             b.Field("1000");
             b.uv.AutoExpose();
         },
         {"0 S1\\r", "1000 S1\\r", "2000 S0\\r"}},
        {"a second AUTO without a time keeps the close",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             // With no time of its own, this AUTO sends the open again but neither replaces nor
             // cancels the close that is pending.
             b.Field("0");
             b.uv.AutoExpose();
         },
         {"0 S1\\r", "500 S1\\r", "1500 S0\\r"}},
        {"MANUAL close cancels it",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             b.uv.ToggleShutter();
             b.At(800);
             // Opens again before the old close would have come. Had the close at 500 ms not
             // cancelled it, an S0 at 1500 ms would shut what the user has just opened.
             b.uv.ToggleShutter();
         },
         {"0 S1\\r", "500 S0\\r", "800 S1\\r"}},
        {"UV row OFF cancels it",
         kXcite,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             b.uv.ApplyUVText("OFF");
             b.At(800);
             // The same check for rows: no "zz" may follow at 1500 ms.
             b.uv.ApplyUVText("ON");
         },
         {"0 mm\\r", "500 zz\\r", "800 mm\\r"}},
        {"an open by a UV row leaves it pending",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(500);
             // Only a close cancels a pending close; opening what is already open does not extend
             // the exposure.
             b.uv.ApplyUVText("ON");
         },
         {"0 S1\\r", "500 S1\\r", "1500 S0\\r"}},
    });
}

// The device list changed during an exposure: the lamp that opened the shutter still gets
// its own close, at its time.
TEST(UVControl, AutomaticCloseKeepsTheCommandSetThatOpened) {
    // AUTO 1500 at 0 ms, the other model chosen at 500 ms, then the case's action at 600 ms.
    const auto changedDuringAuto = [](int to, std::function<void(LampBench&)> then) {
        return [to, then](LampBench& b) {
            b.Field("1500");
            b.uv.AutoExpose();
            b.At(500);
            b.uv.SetModel(to);
            b.At(600);
            then(b);
        };
    };
    RunStreams({
        {"model changed",
         kLc8,
         changedDuringAuto(kXcite, [](LampBench&) {}),
         {"0 S1\\r", "700 tt\\r", "900 ii\\r", "1100 cc\\r", "1500 S0\\r"}},
        {"then MANUAL closes in the other set",
         kLc8,
         changedDuringAuto(kXcite, [](LampBench& b) { b.uv.ToggleShutter(); }),
         {"0 S1\\r", "600 zz\\r", "700 tt\\r", "900 ii\\r", "1100 cc\\r", "1500 S0\\r"}},
        // No model chosen now: the lamp that opened still gets its close.
        {"then no model chosen",
         kLc8,
         changedDuringAuto(2, [](LampBench&) {}),
         {"0 S1\\r", "1500 S0\\r"}},
        {"then AUTO in the other set",
         kXcite,
         changedDuringAuto(kLc8,
                           [](LampBench& b) {
                               b.Field("2000");
                               b.uv.AutoExpose();
                           }),
         {"0 mm\\r", "600 S1\\r", "700 INP\\r", "800 ATQ\\r", "900 INTQ\\r", "1000 CNTQ\\r",
          "1500 zz\\r", "2600 S0\\r"}},
    });
}

// AUTO with a time the shutter would never close on, or one past the lamp's own setting,
// opens nothing and says why; the range's ends still open and close.
TEST(UVControl, AutoRefusesATimeOutsideTheLampsRange) {
    // Builds the message as the user should read it, with the field's text as typed, not the
    // number made from it.
    const auto refused = [](const char* field, const char* lamp, const char* longest) {
        return QStringLiteral(
                   "Shutter Time \"%1\" ms is outside the %2's range of 0 to %3 ms. "
                   "AUTO did not open the shutter.")
            .arg(field, lamp, longest);
    };
    // The upper limits are 999900 ms for the LC8 and 9999000 ms for the XCITE. Each is tested at
    // the limit, where it must work, and 1 ms past it.
    const struct {
        int model;
        const char* field;
        Stream want;
        bool told;
    } cases[] = {
        {kLc8, "-100", {}, true},
        {kLc8, "99999999999", {}, true},
        {kLc8, "999901", {}, true},
        {kLc8, "999900", {"0 S1\\r", "999900 S0\\r"}, false},
        {kXcite, "-100", {}, true},
        {kXcite, "9999001", {}, true},
        {kXcite, "9999000", {"0 mm\\r", "9999000 zz\\r"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << ", model " << c.model);
        LampBench bench(c.model);
        bench.Field(c.field);
        bench.uv.AutoExpose();
        // Checked before the clock moves, since an accepted exposure would have closed again by
        // the end.
        EXPECT_EQ(bench.uv.ShutterBelievedOpen(), !c.told);
        // Beyond the longest accepted time, 9999000 ms, so that its close is included.
        bench.At(10'000'000);
        EXPECT_EQ(bench.Stream(), c.want);
        const std::vector<QString> told =
            c.told ? std::vector<QString>{refused(c.field, c.model == kLc8 ? "LC8" : "XCITE",
                                                  c.model == kLc8 ? "999900" : "9999000")}
                   : std::vector<QString>{};
        EXPECT_EQ(bench.owner.messages, told);
    }
}

// An exposure of a duration the caller gives (a remote client's): timed as AUTO's, the
// operator's field left alone, and nothing sent for a duration the lamp cannot time, or
// none at all, since such a client has no close of its own.
TEST(UVControl, AnExposureOfAGivenDurationIsTimedAndLeavesTheField) {
    const struct {
        int model;
        long long ms;
        bool opened;
        Stream want;
    } cases[] = {
        {kLc8, 0, false, {}},
        {kLc8, -1, false, {}},
        {kLc8, 999901, false, {}},
        {kLc8, 20, true, {"0 S1\\r", "20 S0\\r"}},
        {kLc8, 999900, true, {"0 S1\\r", "999900 S0\\r"}},
        {kXcite, 9999001, false, {}},
        {kXcite, 150, true, {"0 mm\\r", "150 zz\\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, model " << c.model);
        LampBench bench(c.model);
        bench.Field("7000");
        EXPECT_EQ(bench.uv.AutoExpose(std::chrono::milliseconds(c.ms)), c.opened);
        EXPECT_EQ(bench.uv.ShutterBelievedOpen(), c.opened);
        bench.At(10'000'000);
        EXPECT_EQ(bench.Stream(), c.want);
        EXPECT_EQ(bench.owner.texts.Text(1007), QStringLiteral("7000"));
        EXPECT_TRUE(bench.owner.messages.empty());
    }
}

// A lamp of fixed levels takes a level at once and is asked what it took; a ramping lamp
// takes none.
TEST(UVControl, ALevelIsSetOnlyOnALampOfLevels) {
    LampBench lc8(kLc8);
    EXPECT_EQ(lc8.uv.TopLevel(), 0);
    lc8.uv.SetLevel(2);
    lc8.At(1000);
    EXPECT_EQ(lc8.Stream(), Stream{});
    LampBench xcite(kXcite);
    EXPECT_GT(xcite.uv.TopLevel(), 0);
    xcite.uv.SetLevel(xcite.uv.TopLevel() + 1);
    xcite.uv.SetLevel(-1);
    xcite.At(1000);
    EXPECT_EQ(xcite.Stream(), Stream{});
    xcite.uv.SetLevel(2);
    EXPECT_EQ(xcite.uv.XciteLevel(), 2);
    EXPECT_EQ(xcite.Stream().size(), 1u);
}

// On the way out a close goes to every lamp whose shutter may be open, once, and no close
// after AUTO follows it; a shutter known to be closed is left alone.
TEST(UVControl, ClosesEveryShutterThatMayBeOpen) {
    const struct {
        const char* name;
        int model;
        std::function<void(LampBench&)> run;
        bool believedOpen;
        std::vector<std::string> closes;
        // The link threw away commands that had not left: a close among them closed
        // nothing, so every lamp known gets one.
        bool unsentDropped = false;
    } cases[] = {
        {"LC8 never told", kLc8, [](LampBench&) {}, false, {"S0"}},
        {"XCITE never told", kXcite, [](LampBench&) {}, false, {"zz"}},
        // The LC8, chosen at start and never told of its shutter, gets nothing once the
        // XCITE is chosen.
        {"closed by MANUAL, the LC8 no longer chosen",
         kXcite,
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
         },
         false,
         {}},
        {"open by MANUAL", kXcite, [](LampBench& b) { b.uv.ToggleShutter(); }, true, {"zz"}},
        {"open by AUTO",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
         },
         true,
         {"S0"}},
        {"open by a UV row", kXcite, [](LampBench& b) { b.uv.ApplyUVText("ON"); }, true, {"zz"}},
        {"closed by a UV row",
         kLc8,
         [](LampBench& b) {
             b.uv.ApplyUVText("ON");
             b.uv.ApplyUVText("OFF");
         },
         false,
         {}},
        {"the LC8 says closed", kLc8, [](LampBench& b) { b.uv.ParseLine("INP03"); }, false, {}},
        {"the LC8 says open", kLc8, [](LampBench& b) { b.uv.ParseLine("INP07"); }, true, {"S0"}},
        // The model chosen now first, then the one that opened.
        {"AUTO by the LC8, then XCITE chosen",
         kLc8,
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.uv.SetModel(kXcite);
         },
         true,
         {"zz", "S0"}},
        {"open by MANUAL, then no model chosen",
         kLc8,
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.SetModel(2);
         },
         true,
         {"S0"}},
        {"closed in both sets, the unsent commands dropped",
         kXcite,
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
             b.uv.SetModel(kLc8);
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
         },
         false,
         {"S0", "zz"},
         true},
        {"the LC8 says closed, the unsent commands dropped",
         kLc8,
         [](LampBench& b) { b.uv.ParseLine("INP03"); },
         false,
         {"S0"},
         true},
        // A close that never reached the lamp closed nothing.
        {"closed while the link was down",
         kLc8,
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.port.closePort();
             b.uv.ToggleShutter();
             b.port.openPort(CComPortUI());
         },
         true,
         {"S0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LampBench bench(c.model);
        c.run(bench);
        EXPECT_EQ(bench.uv.ShutterBelievedOpen(), c.believedOpen);
        bench.port.writes.clear();
        EXPECT_EQ(bench.uv.CloseEveryOpenShutter(c.unsentDropped), !c.closes.empty());
        EXPECT_FALSE(bench.uv.ShutterBelievedOpen());
        EXPECT_FALSE(bench.uv.AutoClosePending());
        bench.At(60000);
        std::vector<std::string> closes;
        for (const auto& w : bench.port.writes) {
            const QByteArray command = w.bytes.chopped(1);
            if (command == "S0" || command == "zz" || command == "S1" || command == "mm") {
                closes.push_back(command.toStdString());
            }
        }
        EXPECT_EQ(closes, c.closes);
    }
}

// Leaves as many kinds of timer pending as it can: the step's follow-up, the XCITE's read-back,
// both automatic closes and a poll. One CancelTimers call must drop them all, so that nothing
// fires once the driver is on its way out.
TEST(UVControl, TeardownCancelsEveryLampTimer) {
    for (const int model : {kLc8, kXcite}) {
        SCOPED_TRACE(model);
        LampBench bench(model);
        bench.uv.ParseLine("INT050");
        bench.Field("1500");
        bench.uv.AutoExpose();
        bench.uv.StepIntensity(true);
        bench.uv.WriteExposure();
        // A close pending in each command set.
        bench.uv.SetModel(model == kLc8 ? kXcite : kLc8);
        // The field still holds 1500, so this schedules a second close, for the other lamp.
        bench.uv.AutoExpose();
        // Back to the first model, which also leaves its poll waiting to start.
        bench.uv.SetModel(model);
        bench.port.writes.clear();
        bench.uv.CancelTimers();
        EXPECT_TRUE(bench.timers.Idle());
        EXPECT_FALSE(bench.uv.AutoClosePending());
        // An idle clock could still hide a write that was already queued, so time is run on and
        // the link must stay silent.
        bench.At(60000);
        EXPECT_TRUE(bench.port.writes.empty());
    }
}

// A close that cannot go out, the lamp's link being closed, is kept: the shutter stays
// believed open, MANUAL shows it and its tooltip and stderr say why, and the close is the
// first line the lamp gets once the link opens again, whichever line is asked for first.
TEST(UVControl, ACloseOnAClosedLinkIsKeptAndGoesFirstWhenTheLinkOpens) {
    // Each opens at 0 ms and closes at 1500 ms; the link closes at 300 ms in between.
    const struct {
        const char* name;
        std::function<void(LampBench&)> open;
        std::function<void(LampBench&)> close;
    } closes[] = {
        {"the close after AUTO falls due",
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
         },
         [](LampBench&) {}},
        {"MANUAL", [](LampBench& b) { b.uv.ToggleShutter(); },
         [](LampBench& b) { b.uv.ToggleShutter(); }},
        {"a UV row OFF", [](LampBench& b) { b.uv.ApplyUVText("ON"); },
         [](LampBench& b) { b.uv.ApplyUVText("OFF"); }},
        {"the way out", [](LampBench& b) { b.uv.ToggleShutter(); },
         [](LampBench& b) { EXPECT_TRUE(b.uv.CloseEveryOpenShutter()); }},
    };
    // How the link comes back at 1900 ms: the hub's reopen, or a reopen nobody told of
    // and then the status request.
    const struct {
        const char* name;
        bool told;
    } reopens[] = {{"told", true}, {"untold", false}};
    for (const LampModels::Model& m : LampModels::All()) {
        for (const auto& c : closes) {
            for (const auto& reopen : reopens) {
                SCOPED_TRACE(testing::Message()
                             << m.shown << ", " << c.name << ", " << reopen.name);
                const Said said;
                LampBench bench(m.number);
                Heard heard;
                Listen(bench.uv, heard);
                c.open(bench);
                bench.At(300);
                bench.port.closePort();
                bench.At(1500);
                c.close(bench);
                bench.At(1600);
                c.close(bench);  // a second close while the link is down keeps no other

                const CControlTexts& texts = bench.owner.texts;
                EXPECT_TRUE(bench.uv.ShutterBelievedOpen());
                EXPECT_TRUE(bench.uv.CloseKept());
                EXPECT_FALSE(bench.uv.AutoClosePending());
                EXPECT_EQ(bench.uv.ShutterOpen(), 1);
                EXPECT_EQ(texts.Text(1014), "Opened");
                EXPECT_TRUE(texts.Tip(1014).contains(QLatin1String(m.commands->name) +
                                                     "'s close could not be sent"))
                    << texts.Tip(1014).toStdString();
                EXPECT_EQ(Said::Count(QStringLiteral("lamp link closed: the %1's shutter close "
                                                     "(%2) could not be sent")
                                          .arg(m.commands->name, m.commands->shutterClose)),
                          1)
                    << Said::Lines().join('\n').toStdString();
                EXPECT_EQ(heard, (Heard{{m.commands, m.commands->shutterOpen, true}}));

                bench.At(1900);
                bench.port.writes.clear();
                bench.port.openPort(CComPortUI());
                if (reopen.told) {
                    bench.uv.LinkOpened();
                }
                bench.uv.QueryStatus();
                const Stream sent = bench.Stream();
                ASSERT_EQ(sent.size(), std::size_t(2));
                EXPECT_EQ(sent[0], std::string("1900 ") + m.commands->shutterClose + "\\r");
                EXPECT_EQ(sent[1], std::string("1900 ") + m.commands->poll[0].command + "\\r");
                EXPECT_EQ(heard, (Heard{{m.commands, m.commands->shutterOpen, true},
                                        {m.commands, m.commands->shutterClose, false}}));
                EXPECT_FALSE(bench.uv.ShutterBelievedOpen());
                EXPECT_FALSE(bench.uv.CloseKept());
                EXPECT_EQ(texts.Text(1014), "Closed");
                EXPECT_EQ(texts.Tip(1014), "");
                // Gone out once: the way out has nothing left to close.
                EXPECT_FALSE(bench.uv.CloseEveryOpenShutter());
            }
        }
    }
}

// Kept closes go out before anything else, the chosen model's first, and an open that
// could not go out either does not cancel them: the lamp still has what the last command
// it got left it.
TEST(UVControl, KeptClosesStandThroughLaterOpens) {
    LampBench bench;
    bench.Field("1500");
    bench.uv.AutoExpose();
    bench.uv.SetModel(kXcite);
    bench.At(1000);
    bench.uv.ToggleShutter();  // the XCITE: opens
    bench.port.writes.clear();
    bench.port.closePort();
    bench.uv.ToggleShutter();  // the XCITE's close, kept
    bench.At(1500);            // the LC8's close after AUTO, kept
    bench.uv.ToggleShutter();  // an open that cannot go out
    bench.At(2000);
    bench.port.openPort(CComPortUI());
    bench.uv.LinkOpened();
    EXPECT_EQ(bench.Stream(), (Stream{"2000 zz\\r", "2000 S0\\r"}));
    EXPECT_FALSE(bench.uv.ShutterBelievedOpen());
    EXPECT_EQ(bench.owner.texts.Text(1014), "Closed");
}

// A close kept for a lamp the bench never told is kept without a word (a bench with no
// lamp attached says nothing at every exit); once the bench itself opened that shutter,
// the operator hears of it.
TEST(UVControl, AKeptCloseIsSaidOnlyForAShutterTheBenchLeftOpen) {
    const Said said;
    LampBench bench;
    bench.port.closePort();
    bench.uv.ApplyUVText("OFF");
    EXPECT_TRUE(bench.uv.CloseEveryOpenShutter());
    EXPECT_TRUE(bench.uv.CloseKept());
    EXPECT_EQ(Said::Count("lamp link closed"), 0);
    EXPECT_EQ(bench.owner.texts.Tip(1014), "");

    bench.uv.ToggleShutter();
    bench.uv.ToggleShutter();
    EXPECT_EQ(Said::Count("lamp link closed"), 1);
    EXPECT_NE(bench.owner.texts.Tip(1014), "");
    bench.port.openPort(CComPortUI());
    bench.uv.LinkOpened();
    EXPECT_EQ(bench.Stream(), Stream{"0 S0\\r"});
}

// Every change of what the driver believes of a shutter is told with its set, and every
// model chosen with its number, so that a watcher knows what the way out would close.
TEST(UVControl, TellsEachChangeOfBeliefAndTheModelInUse) {
    using Belief = CUVControl::Belief;
    using Told = std::vector<std::pair<const LampCommandSet*, Belief>>;
    const LampCommandSet* lc8 = &Lc8Protocol::kCommandSet;
    const LampCommandSet* xcite = &XciteProtocol::kCommandSet;
    const struct {
        const char* name;
        std::function<void(LampBench&)> run;
        Told beliefs;
        std::vector<int> models = {};
    } cases[] = {
        {"MANUAL open and close",
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.ToggleShutter();
         },
         {{lc8, Belief::Open}, {lc8, Belief::Closed}}},
        {"opened twice is one change",
         [](LampBench& b) {
             b.uv.SetShutter(1);
             b.uv.ApplyUVText("ON");
         },
         {{lc8, Belief::Open}}},
        {"AUTO and its close",
         [](LampBench& b) {
             b.Field("1500");
             b.uv.AutoExpose();
             b.At(1500);
         },
         {{lc8, Belief::Open}, {lc8, Belief::Closed}}},
        {"the LC8 says open, then stable",
         [](LampBench& b) {
             b.uv.ParseLine("INP07");
             b.uv.ParseLine("INP07");
             b.uv.ParseLine("INP03");
         },
         {{lc8, Belief::Open}, {lc8, Belief::Closed}}},
        {"a model change keeps each set's belief",
         [](LampBench& b) {
             b.uv.ApplyUVText("ON");
             b.uv.SetModel(kXcite);
             b.uv.ApplyUVText("ON");
             b.uv.SetModel(2);
         },
         {{lc8, Belief::Open}, {xcite, Belief::Open}},
         {kXcite, 2}},
        {"an open on a closed link counts",
         [](LampBench& b) {
             b.port.closePort();
             b.uv.ToggleShutter();
         },
         {{lc8, Belief::Open}}},
        {"a kept close changes nothing until it goes out",
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.port.closePort();
             b.uv.ToggleShutter();
             b.port.openPort(CComPortUI());
             b.uv.LinkOpened();
         },
         {{lc8, Belief::Open}, {lc8, Belief::Closed}}},
        {"the way out, in every set that may be open",
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.SetModel(kXcite);
             b.uv.CloseEveryOpenShutter();
         },
         {{lc8, Belief::Open}, {xcite, Belief::Closed}, {lc8, Belief::Closed}},
         {kXcite}},
        // Only what was known is told again, as unknown.
        {"a new start forgets",
         [](LampBench& b) {
             b.uv.ToggleShutter();
             b.uv.SetModel(kXcite);
             b.uv.Init();
         },
         {{lc8, Belief::Open}, {lc8, Belief::Unknown}},
         {kXcite, kLc8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LampBench bench;
        Told beliefs;
        std::vector<int> models;
        bench.uv.OnShutterBelief([&](const LampCommandSet& set, Belief belief) {
            // Told once the driver holds it.
            EXPECT_EQ(bench.uv.ShutterBelief(set), belief);
            EXPECT_EQ(bench.uv.ShutterBelievedOpen(),
                      belief == Belief::Open ||
                          bench.uv.ShutterBelief(&set == lc8 ? *xcite : *lc8) == Belief::Open);
            beliefs.emplace_back(&set, belief);
        });
        bench.uv.OnModel([&](int number) { models.push_back(number); });
        c.run(bench);
        EXPECT_EQ(beliefs, c.beliefs);
        EXPECT_EQ(models, c.models);
    }
}

}  // namespace
