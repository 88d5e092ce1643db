// The ways out the program cannot catch, against the real zelk-lite and its shutter guard,
// on a lamp's pseudo-terminal: a kill -9, and the crash signals sent to it. The lamp must
// receive exactly one close when its shutter was open, and nothing when it was closed,
// whoever sends it: the crash handler, or the guard once the program is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "controls/ControlId.h"
#include "tests/app/RealProgram.h"

namespace {

enum class Death { Kill, Segv, Abrt, Bus };
enum class Lamp { Lc8, Xcite };
enum class Shutter { ByAuto, ByManual, ByUvRow, Closed };

struct Case {
    Death death;
    Lamp lamp;
    Shutter shutter;
};

int SignalOf(Death death) {
    switch (death) {
        case Death::Kill:
            return SIGKILL;
        case Death::Segv:
            return SIGSEGV;
        case Death::Abrt:
            return SIGABRT;
        case Death::Bus:
            return SIGBUS;
    }
    return 0;
}

std::string NameOf(const Case& c) {
    static const char* const kDeaths[] = {"Kill9", "Sigsegv", "Sigabrt", "Sigbus"};
    static const char* const kShutters[] = {"OpenByAuto", "OpenByManual", "OpenByUvRow", "Closed"};
    return std::string(kDeaths[int(c.death)]) + (c.lamp == Lamp::Lc8 ? "Lc8" : "Xcite") +
           kShutters[int(c.shutter)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << NameOf(c);
}

QByteArray Control(int id) {
    return QByteArray::number(id);
}

// The guard the program started: its child named zelk-guard; 0 when there is none.
pid_t GuardOf(pid_t program) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(program));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + "/children"));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "zelk-guard") {
                return pid.toInt();
            }
        }
    }
    return 0;
}

// Gone, or a zombie nobody has reaped yet: either way it does nothing more.
bool Ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const qsizetype after = text.lastIndexOf(')');
    return after < 0 || text.mid(after + 2, 1) == "Z";
}

// The lines of the run record under state so far, parsed.
QList<QJsonObject> RecordLines(const QString& state) {
    QList<QJsonObject> lines;
    const QDir runs(state + "/zelk-lite/runs");
    for (const QString& day : runs.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(runs.filePath(day));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    lines << QJsonDocument::fromJson(line).object();
                }
            }
        }
    }
    return lines;
}

// The program with the shutter as the case wants it, and the lamp's bytes so far.
struct Bench {
    explicit Bench(const QProcessEnvironment& place = {}) : program(lamp.SlavePath(), place) {}

    void Listen() { received += lamp.ReadAll(); }
    bool Until(const std::vector<std::string>& shutter) {
        return ProcessUntil(
            [&] {
                Listen();
                return ShutterCommands(received) == shutter;
            },
            RealProgram::kGuardMs);
    }
    bool Ready() {
        return program.Said("ready", [this] { Listen(); }) == "ready";
    }

    PtyPeer lamp;
    QByteArray received;
    RealProgram program;
};

class DeathPaths : public ::testing::TestWithParam<Case> {
protected:
    // A crash signal leaves no core file in the build tree.
    void SetUp() override {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
};

TEST_P(DeathPaths, TheLampReceivesOneCloseWhenItWasOpen) {
    const Case c = GetParam();
    const bool lc8 = c.lamp == Lamp::Lc8;
    const std::string open = lc8 ? "S1" : "mm";
    const std::string close = lc8 ? "S0" : "zz";
    QTemporaryDir state;
    Bench bench(RealProgram::With({{"XDG_STATE_HOME", state.path()}}));
    RealProgram& program = bench.program;
    ASSERT_TRUE(bench.Ready()) << program.process.readAllStandardError().data();
    if (!lc8) {
        program.Do("select " + Control(ControlId::UvModel) + " 1");
    }
    switch (c.shutter) {
        case Shutter::ByAuto:
            program.Do("type " + Control(ControlId::UvShutterTime) + " 600000");
            program.Do("click " + Control(ControlId::UvAuto));
            ASSERT_TRUE(bench.Until({open}));
            break;
        case Shutter::ByManual:
            program.Do("click " + Control(ControlId::UvManual));
            ASSERT_TRUE(bench.Until({open}));
            break;
        case Shutter::ByUvRow:
            program.Do("click " + Control(ControlId::AddUvOn));
            program.Do("type " + Control(ControlId::TimeValue) + " 600000");
            program.Do("click " + Control(ControlId::TimeAll));
            program.Do("click " + Control(ControlId::ActionRun));
            ASSERT_TRUE(bench.Until({open}));
            break;
        case Shutter::Closed:
            program.Do("click " + Control(ControlId::UvManual));
            program.Do("click " + Control(ControlId::UvManual));
            ASSERT_TRUE(bench.Until({open, close}));
            break;
    }
    const pid_t guard = GuardOf(program.Pid());
    ASSERT_NE(guard, 0) << "no shutter guard: " << program.process.readAllStandardError().data();
    const qsizetype beforeDeath = bench.received.size();
    // The open is on record before the death, in the run or manual session it belongs to.
    QString openedIn;
    ASSERT_TRUE(ProcessUntil(
        [&] {
            for (const QJsonObject& o : RecordLines(state.path())) {
                if (o["event"] == "shutter" && o["open"].toBool()) {
                    openedIn = o["run"].toString();
                }
            }
            return !openedIn.isEmpty();
        },
        RealProgram::kGuardMs));

    ASSERT_EQ(::kill(program.Pid(), SignalOf(c.death)), 0);
    ASSERT_TRUE(program.Ended([&] { bench.Listen(); }));
    // Once the guard is gone too, nothing more can come.
    ASSERT_TRUE(ProcessUntil(
        [&] {
            bench.Listen();
            return Ended(guard);
        },
        RealProgram::kGuardMs));
    bench.Listen();

    const std::vector<std::string> expected =
        c.shutter == Shutter::Closed ? std::vector<std::string>{} : std::vector<std::string>{close};
    EXPECT_EQ(ShutterCommands(bench.received.mid(beforeDeath)), expected)
        << bench.received.data() << program.process.readAllStandardError().data();
    EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    // The guard's close, or the crash handler's, is on record with the id of the run, or
    // the manual session, whose shutter it closed.
    const QList<QJsonObject> record = RecordLines(state.path());
    const qsizetype guardLines = std::count_if(
        record.begin(), record.end(),
        [&](const QJsonObject& o) { return o["event"] == "guard" && o["run"] == openedIn; });
    EXPECT_EQ(guardLines, c.shutter != Shutter::Closed ? 1 : 0);
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Death death : {Death::Kill, Death::Segv, Death::Abrt, Death::Bus}) {
        for (const Lamp lamp : {Lamp::Lc8, Lamp::Xcite}) {
            for (const Shutter shutter :
                 {Shutter::ByAuto, Shutter::ByManual, Shutter::ByUvRow, Shutter::Closed}) {
                cases.push_back({death, lamp, shutter});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryDeath, DeathPaths, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return NameOf(info.param); });

// A bench whose valves must end off: after a kill -9 the guard writes every port off, and
// the simulated card's log shows it.
TEST(DeathPaths, TheGuardWritesTheValvesOffWhenAsked) {
    QTemporaryDir dir;
    const QString log = dir.filePath("daq.log");
    Bench bench(RealProgram::With({{"XDG_STATE_HOME", dir.path()},
                                   {"ZELK_VALVES_AT_EXIT", "off"},
                                   {"ZELK_DAQ_SIM_LOG", log}}));
    RealProgram& program = bench.program;
    ASSERT_TRUE(bench.Ready()) << program.process.readAllStandardError().data();
    const auto lines = [&log] {
        QByteArrayList out;
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    out << line;
                }
            }
        }
        return out;
    };
    program.Do("click " + Control(ControlId::kValveButtons[9]));
    ASSERT_TRUE(ProcessUntil([&] { return lines().size() == 1; }, RealProgram::kGuardMs));
    EXPECT_TRUE(lines()[0].contains("port=1 lines=01000000")) << lines()[0].data();
    const pid_t guard = GuardOf(program.Pid());
    ASSERT_NE(guard, 0);
    ASSERT_EQ(::kill(program.Pid(), SIGKILL), 0);
    ASSERT_TRUE(program.Ended([&] { bench.Listen(); }));
    ASSERT_TRUE(ProcessUntil([&] { return Ended(guard); }, RealProgram::kGuardMs));
    const QByteArrayList written = lines();
    ASSERT_EQ(written.size(), 5) << written.join('\n').data();
    for (int port = 0; port < 4; ++port) {
        const QByteArray& line = written[1 + port];
        EXPECT_TRUE(
            line.contains(" dev=Dev1 port=" + QByteArray::number(port) + " lines=00000000 "))
            << line.data();
    }
    EXPECT_TRUE(written[4].endsWith("image=[00000000][00000000][00000000][00000000]"))
        << written[4].data();
}

// The guard killed first: the UV panel says so at once, with the cause on its tooltip, and
// the program goes on; its own teardown still closes the shutter, and nothing hangs.
TEST(DeathPaths, AGuardThatDiesShowsOnThePanel) {
    QTemporaryDir state;
    Bench bench(RealProgram::With({{"XDG_STATE_HOME", state.path()}}));
    RealProgram& program = bench.program;
    ASSERT_TRUE(bench.Ready()) << program.process.readAllStandardError().data();
    const QByteArray group = Control(ControlId::UvGroup);
    program.Do("show " + group);
    EXPECT_EQ(program.Said("shown " + group, [&] { bench.Listen(); }),
              "shown " + group + "  UV Control  | ");
    program.Do("click " + Control(ControlId::UvManual));
    ASSERT_TRUE(bench.Until({"S1"}));
    const pid_t guard = GuardOf(program.Pid());
    ASSERT_NE(guard, 0);
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    QByteArray shown;
    ASSERT_TRUE(ProcessUntil(
        [&] {
            program.Do("show " + group);
            shown = program.Said("shown " + group, [&] { bench.Listen(); });
            return shown.contains("(no guard)");
        },
        RealProgram::kGuardMs))
        << shown.data();
    EXPECT_TRUE(
        shown.contains("Shutter guard not running: the shutter stays open if this "
                       "program is killed. zelk-guard was killed by signal 9"))
        << shown.data();
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    ASSERT_TRUE(program.Ended([&] { bench.Listen(); }));
    bench.Listen();
    EXPECT_EQ(ShutterCommands(bench.received), (std::vector<std::string>{"S1", "S0"}));
    EXPECT_EQ(program.process.exitCode(), 128 + SIGTERM);
}

}  // namespace
