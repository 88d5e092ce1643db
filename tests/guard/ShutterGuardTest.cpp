// The shutter guard as a bench meets it: the real zelk-guard, started by a real program
// (guard_child) that holds a lamp on a pseudo-terminal and then dies in each way a bench
// program can. The test waits for events only: the pipes' end (the guard holds the
// program's stderr until it ends) and the processes' end, with a guard against a hang.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "guard/CShutterGuard.h"
#include "tests/ScopedEnv.h"
#include "tests/serial/PtyPeer.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer takes SIGSEGV itself and ends the program with its own status.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Ended {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs guard_child with args and reads its stdout and stderr to their end, which comes
// when both the child and the guard it started are gone.
Ended RunChild(const QStringList& args) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<QByteArray> words{GUARD_CHILD};
    for (const QString& a : args) {
        words.push_back(QFile::encodeName(a));
    }
    std::vector<char*> argv;
    for (QByteArray& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, GUARD_CHILD, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Ended ended;
    pollfd open[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* into[2] = {&ended.out, &ended.err};
    QDeadlineTimer hang(30000);
    while ((open[0].fd >= 0 || open[1].fd >= 0) && !hang.hasExpired()) {
        ::poll(open, 2, 1000);
        for (int i = 0; i < 2; ++i) {
            if (open[i].fd >= 0 && open[i].revents) {
                char buffer[4096];
                const ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[i]->append(buffer, n);
                } else {
                    ::close(open[i].fd);
                    open[i].fd = -1;
                }
            }
        }
    }
    EXPECT_FALSE(hang.hasExpired()) << "the child or its guard did not end";
    for (const pollfd& p : open) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    ::waitpid(pid, &ended.status, 0);
    return ended;
}

long long Field(const QByteArray& out, const char* name) {
    const QRegularExpression line(QStringLiteral("^%1 (\\d+)$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(out)).captured(1).toLongLong();
}

QStringList Lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class ShutterGuard : public ::testing::Test {
protected:
    // The guard outlives its program: as the program's orphan it comes to this process,
    // which reaps it and reads how it ended.
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    QTemporaryDir scratch;
    QString Record() const { return scratch.filePath(QStringLiteral("runs")); }
    QStringList RecordLines() const {
        QStringList all;
        for (const QFileInfo& day : QDir(Record()).entryInfoList({"*.jsonl"}, QDir::Files)) {
            all += Lines(day.filePath());
        }
        return all;
    }
};

TEST_F(ShutterGuard, ClosesWhatThePartingProgramBelievedOpen) {
    struct Case {
        const char* name;
        const char* ending;
        const char* model;
        const char* set0;
        const char* set1;
        QByteArray lamp;  // what the lamp reads
        int signal;       // the child's end as it would be without a guard; 0: exit 1
        bool guardSends;  // the guard's line on stderr and in the record
    };
    const Case cases[] = {
        {"exit, set 0 open", "exit", "0", "o", "c", "S0\r", 0, true},
        {"exit, set 1 open", "exit", "0", "c", "o", "zz\r", 0, true},
        {"exit, both open", "exit", "1", "o", "o", "S0\rzz\r", 0, true},
        {"exit, the set in use unknown", "exit", "1", "c", "u", "zz\r", 0, true},
        {"exit, another set unknown", "exit", "0", "c", "u", "", 0, false},
        {"exit, all closed", "exit", "0", "c", "c", "", 0, false},
        {"kill -9", "kill", "0", "o", "c", "S0\r", SIGKILL, true},
        {"kill -9, closed", "kill", "0", "c", "c", "", SIGKILL, false},
        {"SIGSEGV: the handler closes", "segv", "1", "c", "o", "zz\r", SIGSEGV, false},
        {"SIGABRT: the handler closes", "abort", "0", "o", "c", "S0\r", SIGABRT, false},
        {"stack overflow: the handler closes", "overflow", "0", "o", "c", "S0\r", SIGSEGV, false},
        {"goodbye", "goodbye", "0", "o", "o", "", 0, false},
        {"the guard signalled, then exit", "signals", "0", "o", "c", "S0\r", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer lamp;
        QDir(Record()).removeRecursively();
        const Ended ended =
            RunChild({ZELK_GUARD, lamp.SlavePath(), Record(), c.ending, c.model, c.set0, c.set1});
        const pid_t guardPid = static_cast<pid_t>(Field(ended.out, "guard"));
        ASSERT_GT(guardPid, 0) << ended.err.toStdString();
        int guardStatus = -1;
        ASSERT_EQ(::waitpid(guardPid, &guardStatus, 0), guardPid);
        EXPECT_TRUE(WIFEXITED(guardStatus) && WEXITSTATUS(guardStatus) == 0) << guardStatus;
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1);
        } else if (!kSanitized || c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == c.signal)
                << ended.status;
        }

        // Exactly one close: the handler's spares the guard its own.
        EXPECT_EQ(lamp.ReadAll(), c.lamp);
        const QStringList record = RecordLines();
        if (c.guardSends) {
            const QString sent = QString::fromLatin1(c.lamp).trimmed().replace(u'\r', u' ');
            EXPECT_TRUE(ended.err.contains(
                "zelk-guard: the program ended without closing the shutter; the guard sent " +
                sent.toLatin1() + " at "))
                << ended.err.toStdString();
            ASSERT_EQ(record.size(), 1);
            EXPECT_TRUE(record[0].contains(QRegularExpression(
                R"(^\{"event":"guard","mono_ns":\d+,"wall":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z",)"
                R"("fault":"the program ended without closing the shutter","sent":\[)")))
                << record[0].toStdString();
            const QString list = u'"' + sent.split(u' ').join(QStringLiteral("\",\"")) + u'"';
            EXPECT_TRUE(record[0].contains("\"sent\":[" + list + "]")) << record[0].toStdString();
            EXPECT_TRUE(record[0].contains(R"("run":"the child's run")"))
                << record[0].toStdString();
        } else if (QByteArray(c.name).contains("the handler closes")) {
            // The guard sends nothing, but puts the handler's close on record.
            const QString sent = QString::fromLatin1(c.lamp).trimmed();
            EXPECT_TRUE(ended.err.contains(
                "zelk-guard: the program crashed; its crash handler sent " + sent.toLatin1()))
                << ended.err.toStdString();
            ASSERT_EQ(record.size(), 1);
            EXPECT_TRUE(record[0].contains(
                R"("fault":"the program crashed; its crash handler closed the shutter","sent":[],"crash_sent":[")" +
                sent + R"("])"))
                << record[0].toStdString();
        } else {
            EXPECT_FALSE(ended.err.contains("zelk-guard")) << ended.err.toStdString();
            EXPECT_TRUE(record.isEmpty()) << record.join(u'\n').toStdString();
        }
    }
}

// A lamp whose port the program closed gets nothing; the guard says what it could not do.
TEST_F(ShutterGuard, SaysWhenTheLampWasNotOpen) {
    PtyPeer lamp;
    const Ended ended =
        RunChild({ZELK_GUARD, lamp.SlavePath(), Record(), "lampclosed", "0", "o", "c"});
    EXPECT_EQ(lamp.ReadAll(), "");
    EXPECT_TRUE(ended.err.contains("the guard could not send S0 (the lamp's port was not open)"))
        << ended.err.toStdString();
    const QStringList record = RecordLines();
    ASSERT_EQ(record.size(), 1);
    EXPECT_TRUE(record[0].endsWith(
        R"("sent":[],"error":"the lamp's port was not open","run":"the child's run"})"))
        << record[0].toStdString();
}

// A lamp that stopped reading with a full queue of old commands: the guard throws the
// queue away, so the close is the next thing the lamp reads, not the 60th kilobyte.
TEST_F(ShutterGuard, TheCloseGoesBeforeABacklog) {
    PtyPeer lamp;
    const Ended ended =
        RunChild({ZELK_GUARD, lamp.SlavePath(), Record(), "backlog", "0", "o", "c"});
    const long long backlog = Field(ended.out, "backlog");
    ASSERT_GT(backlog, 0) << ended.err.toStdString();
    const QByteArray read = lamp.ReadAll();
    // What the terminal had already passed on to the reader stays; the rest is gone.
    ASSERT_TRUE(read.endsWith("S0\r")) << read.right(40).toStdString();
    const QByteArray before = read.chopped(3);
    EXPECT_EQ(before.count('x'), before.size());
    EXPECT_LT(before.size(), backlog);
}

// With the valves to be left off, the simulated card's log shows the four port writes of
// the guard, as the card would have logged them.
TEST_F(ShutterGuard, WritesTheSimulatedValvesOff) {
    PtyPeer lamp;
    const QString log = scratch.filePath(QStringLiteral("daq.log"));
    ScopedEnv logVariable("ZELK_DAQ_SIM_LOG", QFile::encodeName(log));
    ScopedEnv simulated("ZELK_DAQ_SIM");
    const Ended ended = RunChild(
        {ZELK_GUARD, lamp.SlavePath(), Record(), "kill", "0", "c", "c", "Sim 1", "0x04030201"});
    EXPECT_EQ(lamp.ReadAll(), "");
    const QStringList lines = Lines(log);
    ASSERT_EQ(lines.size(), 4) << ended.err.toStdString();
    const char* images[] = {
        "[00000000][01000000][11000000][00100000]",
        "[00000000][00000000][11000000][00100000]",
        "[00000000][00000000][00000000][00100000]",
        "[00000000][00000000][00000000][00000000]",
    };
    for (int p = 0; p < 4; ++p) {
        EXPECT_TRUE(lines[p].contains(QRegularExpression(
            QStringLiteral("^t_ns=\\d+ dev=Sim%201 port=%1 lines=00000000 image=").arg(p))))
            << lines[p].toStdString();
        EXPECT_TRUE(lines[p].endsWith(QLatin1String(images[p]))) << lines[p].toStdString();
    }
    const QStringList record = RecordLines();
    ASSERT_EQ(record.size(), 1);
    EXPECT_TRUE(
        record[0].contains("\"fault\":\"the program ended abnormally\",\"sent\":[],"
                           "\"valves_off\":\"Sim 1\""))
        << record[0].toStdString();
}

// A guard that ends under the program is heard, with why, on the thread that started it.
TEST_F(ShutterGuard, SaysWhyItsGuardEnded) {
    struct Case {
        const char* name;
        QString program;
        bool kill;
        QString why;
    };
    const Case cases[] = {
        {"killed", ZELK_GUARD, true, "zelk-guard was killed by signal 9"},
        {"ended by itself", "/bin/false", false, "zelk-guard ended (status 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CShutterGuard guard;
        QStringList heard;
        guard.OnLost([&heard](const QString& why) { heard << why; });
        CShutterGuard::Setup setup;
        setup.program = c.program;
        setup.closeCommands = {"S0\r"};
        ASSERT_TRUE(guard.Start(setup)) << guard.Error().toStdString();
        ASSERT_TRUE(guard.Running());
        if (c.kill) {
            ::kill(static_cast<pid_t>(guard.ProcessId()), SIGKILL);
        }
        ASSERT_TRUE(ProcessUntil([&] { return !heard.isEmpty(); }));
        EXPECT_EQ(heard, QStringList{c.why});
        EXPECT_FALSE(guard.Running());
        EXPECT_EQ(guard.Error(), c.why);
    }
}

TEST_F(ShutterGuard, SaysWhyItCannotStart) {
    CShutterGuard guard;
    CShutterGuard::Setup setup;
    setup.program = "/nonexistent/zelk-guard";
    EXPECT_FALSE(guard.Start(setup));
    EXPECT_FALSE(guard.Running());
    EXPECT_EQ(guard.Error(), "cannot start /nonexistent/zelk-guard: No such file or directory");
}

}  // namespace
