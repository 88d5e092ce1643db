// Every way out of the real program, against a lamp on a pseudo-terminal: what the lamp
// receives between the operator's close and the port's, for both models and for each way
// the shutter came to be open (or closed). The program runs as built, with the scripted
// operator's input plugin for hands; nothing waits on the clock but the failure guards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGui/qtguiglobal.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controls/ControlId.h"
#include "tests/ScopedEnv.h"
#include "tests/app/CSessionManagerPeer.h"
#include "tests/app/RealProgram.h"
#include "tests/projector/VirtualScreens.h"
#include "tests/serial/PtyPeer.h"

// The save types of XSMP, as a session manager sends them.
#include <X11/SM/SM.h>

namespace {

// DisplayLost: the X server dies under the program (a display server restart, a remote
// display dropped), and Qt's xcb plugin ends the program from inside its event loop.
// SessionEnd: a session manager's shutdown with no interaction, as when the system goes
// down: a save of the program's state alone (no commit of data), then "die".
enum class Way { Ok, Cancel, Esc, CloseBox, Term, Int, Hup, DisplayLost, SessionEnd };
enum class Lamp { Lc8, Xcite };
enum class Shutter { ByAuto, ByManual, ByUvRow, Closed };

struct Case {
    Way way;
    Lamp lamp;
    Shutter shutter;
};

int SignalOf(Way way) {
    switch (way) {
        case Way::Term:
            return SIGTERM;
        case Way::Int:
            return SIGINT;
        case Way::Hup:
            return SIGHUP;
        default:
            return 0;
    }
}

// The window's own ways out ask first while work would be cut off; the others never ask.
bool Asks(Way way) {
    return way == Way::Ok || way == Way::Cancel || way == Way::Esc || way == Way::CloseBox;
}

int ExitCodeOf(Way way) {
    if (way == Way::DisplayLost) {
        return 1;  // as Qt's own exit
    }
    return SignalOf(way) != 0 ? 128 + SignalOf(way) : 0;
}

std::string NameOf(const Case& c) {
    static const char* const kWays[] = {"Ok",     "Cancel", "Esc",         "CloseBox",  "Sigterm",
                                        "Sigint", "Sighup", "DisplayLost", "SessionEnd"};
    static const char* const kShutters[] = {"OpenByAuto", "OpenByManual", "OpenByUvRow", "Closed"};
    return std::string(kWays[int(c.way)]) + (c.lamp == Lamp::Lc8 ? "Lc8" : "Xcite") +
           kShutters[int(c.shutter)];
}

// ctest names each case by this.
void PrintTo(const Case& c, std::ostream* os) {
    *os << NameOf(c);
}

// An X server of the test's own, on the first display number free on this machine.
class XServer {
public:
    XServer() {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"});
        QByteArray said;
        ProcessUntil(
            [&] {
                said += process.readAllStandardOutput();
                return said.endsWith('\n') || process.state() == QProcess::NotRunning;
            },
            kGuardMs);
        if (said.endsWith('\n')) {
            display = u':' + QString::fromLatin1(said.trimmed());
        }
    }
    ~XServer() { Kill(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when the server did not start.
    QString Display() const { return display; }
    // The environment that puts a program on this display, with no session manager and no
    // authority file of the user's.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env;
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XAUTHORITY", "/nonexistent/Xauthority");
        env.insert("ICEAUTHORITY", "/nonexistent/ICEauthority");
        // Set even to nothing, Qt would try the session manager it names.
        env.insert("WAYLAND_DISPLAY", "");
        env.insert("SESSION_MANAGER", "");
        return env;
    }
    void Kill() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    static constexpr int kGuardMs = 60000;
    QProcess process;
    QString display;
};

using Program = RealProgram;

class ExitPaths : public ::testing::TestWithParam<Case> {};

// MANUAL pressed, until the lamp has heard the open; listen adds what it hears to received.
bool OpenByHand(Program& program, const std::function<void()>& listen, const QByteArray& received) {
    program.Do("click " + QByteArray::number(ControlId::UvManual));
    return ProcessUntil(
        [&] {
            listen();
            return received.contains("S1\r");
        },
        Program::kGuardMs);
}

TEST_P(ExitPaths, LampReceivesTheCloseBeforeThePortCloses) {
    const Case c = GetParam();
    const bool lc8 = c.lamp == Lamp::Lc8;
    const std::string open = lc8 ? "S1" : "mm";
    const std::string close = lc8 ? "S0" : "zz";

    PtyPeer lamp;
    QByteArray received;
    const auto listen = [&] { received += lamp.ReadAll(); };
    const auto until = [&](const std::vector<std::string>& shutter) {
        return ProcessUntil(
            [&] {
                listen();
                return ShutterCommands(received) == shutter;
            },
            Program::kGuardMs);
    };

    std::optional<XServer> x;
    std::optional<CSessionManagerPeer> session;
    QProcessEnvironment place;
    if (c.way == Way::DisplayLost || c.way == Way::SessionEnd) {
        x.emplace();
        ASSERT_FALSE(x->Display().isEmpty()) << "Xvfb did not start";
        place = x->Environment();
    }
    if (c.way == Way::SessionEnd) {
        session.emplace();
        ASSERT_FALSE(session->Address().isEmpty()) << session->Error().toStdString();
        place.insert("SESSION_MANAGER", session->Address());
    }
    // A record folder of the case's own: what it holds is this program's alone.
    QTemporaryDir state;
    place.insert("XDG_STATE_HOME", state.path());
    Program program(lamp.SlavePath(), place);
    ASSERT_EQ(program.Said("ready", listen), "ready")
        << program.process.readAllStandardError().data();
    const auto control = [](int id) { return QByteArray::number(id); };
    if (!lc8) {
        program.Do("select " + control(ControlId::UvModel) + " 1");
    }
    switch (c.shutter) {
        case Shutter::ByAuto:
            program.Do("type " + control(ControlId::UvShutterTime) + " 600000");
            program.Do("click " + control(ControlId::UvAuto));
            ASSERT_TRUE(until({open}));
            break;
        case Shutter::ByManual:
            program.Do("click " + control(ControlId::UvManual));
            ASSERT_TRUE(until({open}));
            break;
        case Shutter::ByUvRow:
            // One UV ON row of 600 s: the run is still on it at the close.
            program.Do("click " + control(ControlId::AddUvOn));
            program.Do("type " + control(ControlId::TimeValue) + " 600000");
            program.Do("click " + control(ControlId::TimeAll));
            program.Do("click " + control(ControlId::ActionRun));
            ASSERT_TRUE(until({open}));
            break;
        case Shutter::Closed:
            program.Do("click " + control(ControlId::UvManual));
            program.Do("click " + control(ControlId::UvManual));
            ASSERT_TRUE(until({open, close}));
            break;
    }
    const qsizetype beforeClose = received.size();

    switch (c.way) {
        case Way::Ok:
            program.Do("click " + control(ControlId::Ok));
            break;
        case Way::Cancel:
            program.Do("click " + control(ControlId::Cancel));
            break;
        case Way::Esc:
            program.Do("key Escape");
            break;
        case Way::CloseBox:
            program.Do("closebox");
            break;
        case Way::DisplayLost:
            x->Kill();
            break;
        case Way::SessionEnd:
            ASSERT_TRUE(session->Registered());
            session->SaveYourself(SmSaveLocal, true);
            ASSERT_TRUE(ProcessUntil([&] { return session->Saved(); }, Program::kGuardMs));
            session->Die();
            break;
        default:
            ASSERT_EQ(::kill(pid_t(program.process.processId()), SignalOf(c.way)), 0);
            break;
    }
    if (Asks(c.way) && c.shutter != Shutter::Closed) {
        const QByteArray question = program.Said("question", listen);
        ASSERT_TRUE(question.startsWith("question No ")) << question.data();
        program.Do("answer yes");
    }
    ASSERT_TRUE(program.Ended(listen));
    listen();

    const std::vector<std::string> expected =
        c.shutter == Shutter::Closed ? std::vector<std::string>{} : std::vector<std::string>{close};
    EXPECT_EQ(ShutterCommands(received.mid(beforeClose)), expected) << received.data();
    // Every shutter command the lamp heard is on record, in order, the way out's close
    // included.
    std::vector<std::string> recorded;
    const QDir runs(state.filePath("zelk-lite/runs"));
    for (const QString& day : runs.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(runs.filePath(day));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["event"] == "shutter") {
                recorded.push_back(o["command"].toString().toStdString());
            }
        }
    }
    EXPECT_EQ(recorded, ShutterCommands(received));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), ExitCodeOf(c.way))
        << program.process.readAllStandardError().data();
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    std::vector<Way> ways = {Way::Ok,   Way::Cancel, Way::Esc, Way::CloseBox,
                             Way::Term, Way::Int,    Way::Hup, Way::DisplayLost};
#if QT_CONFIG(sessionmanager)
    // Without session management in Qt, no session manager's word reaches the program.
    ways.push_back(Way::SessionEnd);
#endif
    for (const Way way : ways) {
        for (const Lamp lamp : {Lamp::Lc8, Lamp::Xcite}) {
            for (const Shutter shutter :
                 {Shutter::ByAuto, Shutter::ByManual, Shutter::ByUvRow, Shutter::Closed}) {
                cases.push_back({way, lamp, shutter});
            }
        }
    }
    return cases;
}

// A signal while a dialog or a popup waits for the operator: the shutter closes at once,
// the dialog or popup goes, and the program ends instead of waiting for an answer nobody
// gives.
TEST(ExitPaths, ASignalDoesNotWaitForAnOpenDialog) {
    const struct {
        const char* name;
        QByteArray opens;  // the operator's command that opens the dialog
        QByteArray shown;  // what the operator then sees
    } cases[] = {
        {"the closing question", "click " + QByteArray::number(ControlId::Cancel), "question No"},
        {"the LOAD chooser", "click " + QByteArray::number(ControlId::LoadLog),
         "dialog Load LOG File"},
        {"a field's context menu", "menu " + QByteArray::number(ControlId::UvShutterTime),
         "popup QMenu"},
        // The list has no menu of its own; the window's (the about entry) opens over it.
        {"the window's context menu", "menu " + QByteArray::number(ControlId::ActionList),
         "popup QMenu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer lamp;
        QByteArray received;
        const auto listen = [&] { received += lamp.ReadAll(); };
        Program program(lamp.SlavePath());
        ASSERT_EQ(program.Said("ready", listen), "ready");
        ASSERT_TRUE(OpenByHand(program, listen, received));
        program.Do(c.opens);
        ASSERT_TRUE(program.Said(c.shown, listen).startsWith(c.shown));
        ASSERT_EQ(::kill(pid_t(program.process.processId()), SIGTERM), 0);
        ASSERT_TRUE(program.Ended(listen));
        listen();
        EXPECT_EQ(ShutterCommands(received), (std::vector<std::string>{"S1", "S0"}));
        EXPECT_TRUE(received.endsWith("S0\r")) << received.data();
        EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM);
    }
}

// The projector's frame log on a FIFO that nobody reads, or whose reader has stopped with
// the pipe full: the window still answers the operator, a run still starts and stops, and
// SIGTERM still ends the program with the shutter closed.
TEST(ExitPaths, TheFrameLogNeverHoldsTheWindow) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader that stopped, the pipe full" : "no reader");
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("frames"));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        int readEnd = -1;
        int fillEnd = -1;
        if (reader) {
            readEnd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            fillEnd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(readEnd, 0);
            ASSERT_GE(fillEnd, 0);
            const QByteArray block(4096, 'x');
            while (::write(fillEnd, block.constData(), size_t(block.size())) > 0) {
            }
            ASSERT_EQ(errno, EAGAIN);
        }
        QByteArray platform;
        {
            const ScopedEnv own("QT_QPA_PLATFORM");
            VirtualScreens::Use(dir, {{"Bench", 0, 1920, 1080}, {"DMD", 1920, 1024, 768}});
            platform = qgetenv("QT_QPA_PLATFORM");
        }
        PtyPeer lamp;
        QByteArray received;
        const auto listen = [&] { received += lamp.ReadAll(); };
        Program program(lamp.SlavePath(),
                        Program::With({{"QT_QPA_PLATFORM", QString::fromLocal8Bit(platform)},
                                       {"ZELK_PROJECTOR_LOG", QFile::decodeName(fifo)},
                                       {"XDG_STATE_HOME", dir.filePath("state")}}));
        ASSERT_EQ(program.Said("ready", listen), "ready");
        // The pedal's port is missing: its box comes first, and the operator closes it.
        ASSERT_TRUE(program.Said("message ", listen).startsWith("message "));
        program.Do("click " + QByteArray::number(ControlId::DmdControl));
        ASSERT_TRUE(program.Said("dialog ", listen).startsWith("dialog "));
        // "None", the operator's monitor, then the device.
        program.Do("select 1201 2");
        program.Do("click " + QByteArray::number(ControlId::Ok));
        // An empty list's run ends at once and darkens the device: one more frame.
        program.Do("click " + QByteArray::number(ControlId::ActionRun));
        // The window answers each question, and the run's end reaches it.
        QByteArray shown;
        for (int asked = 0; asked < 10000 && !shown.startsWith("shown 1116 Action:Stop"); ++asked) {
            program.Do("show " + QByteArray::number(ControlId::ActionRun));
            shown = program.Said("shown 1116", listen);
            ASSERT_TRUE(shown.startsWith("shown 1116 ")) << "the window did not answer";
        }
        EXPECT_TRUE(shown.startsWith("shown 1116 Action:Stop"));
        ASSERT_TRUE(OpenByHand(program, listen, received));
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        ASSERT_TRUE(program.Ended(listen));
        listen();
        EXPECT_EQ(ShutterCommands(received), (std::vector<std::string>{"S1", "S0"}));
        EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM);
        if (reader) {
            ::close(fillEnd);
            ::close(readEnd);
        }
    }
}

// The session manager's saves, with no interaction: a shutdown's ends the program at the
// "die" that follows, with the close and no question, whatever the save asked for; a
// checkpoint's ends nothing, and the window's own close still asks.
TEST(ExitPaths, TheSessionEndsAtItsDieAndNotAtACheckpoint) {
#if !QT_CONFIG(sessionmanager)
    GTEST_SKIP() << "Qt is built without session management";
#endif
    const struct {
        const char* name;
        int saveType;
        bool shutdown;
    } cases[] = {
        {"a logout's save of data and state", SmSaveBoth, true},
        {"a logout's save of data", SmSaveGlobal, true},
        {"a checkpoint of the state", SmSaveLocal, false},
        {"a checkpoint of data and state", SmSaveBoth, false},
        {"a checkpoint of data", SmSaveGlobal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XServer x;
        ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        CSessionManagerPeer session;
        ASSERT_FALSE(session.Address().isEmpty()) << session.Error().toStdString();
        QProcessEnvironment place = x.Environment();
        place.insert("SESSION_MANAGER", session.Address());
        PtyPeer lamp;
        QByteArray received;
        const auto listen = [&] { received += lamp.ReadAll(); };
        // A record folder of the case's own: what it holds is this program's alone.
        QTemporaryDir state;
        place.insert("XDG_STATE_HOME", state.path());
        Program program(lamp.SlavePath(), place);
        ASSERT_EQ(program.Said("ready", listen), "ready");
        ASSERT_TRUE(session.Registered());
        ASSERT_TRUE(OpenByHand(program, listen, received));

        session.SaveYourself(c.saveType, c.shutdown);
        ASSERT_TRUE(ProcessUntil([&] { return session.Saved(); }, Program::kGuardMs));
        if (c.shutdown) {
            session.Die();
        } else {
            session.SaveComplete();
            program.Do("click " + QByteArray::number(ControlId::Cancel));
            const QByteArray question = program.Said("question", listen);
            ASSERT_TRUE(question.startsWith("question No ")) << question.data();
            program.Do("answer yes");
        }
        ASSERT_TRUE(program.Ended(listen));
        listen();
        EXPECT_EQ(ShutterCommands(received), (std::vector<std::string>{"S1", "S0"}));
        EXPECT_EQ(program.process.exitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ExitPaths, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
