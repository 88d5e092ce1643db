// The remote server's parts that need no network: the lock on the manual clock, the token
// and its file, the record lines' fan-out and where ZELK_REMOTE may listen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>

#include "platform/CManualTimerService.h"
#include "remote/CRemoteLines.h"
#include "remote/CRemoteLock.h"
#include "remote/CRemoteServer.h"
#include "remote/CRemoteToken.h"
#include "remote/CValvesService.h"
#include "tests/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using Result = CRemoteLock::Result;

struct LockStep {
    const char* what;
    std::chrono::milliseconds advance;  // the manual clock moves first
    enum Call { Lock, Unlock, Check, IsLocked } call;
    const char* id;
    Result expected;  // IsLocked: Ok for locked, NotLocked for not
};

// One client's lease of 10 s through every way it may end or be refused; each step on
// the state the steps before left.
TEST(RemoteLock, LeaseLapsesOnTheManualClockAndRefusesOtherIds) {
    CManualTimerService clock;
    CRemoteLock lock([&clock] { return clock.Now(); });
    int changes = 0;
    lock.OnChange([&changes] { ++changes; });
    const LockStep steps[] = {
        {"no lock: a call is refused", 0ms, LockStep::Check, "a", Result::NotLocked},
        {"unlock of nothing", 0ms, LockStep::Unlock, "a", Result::NotLocked},
        {"the first client locks", 0ms, LockStep::Lock, "a", Result::Ok},
        {"a second client while locked", 0ms, LockStep::Lock, "b", Result::AlreadyLocked},
        {"a call with a wrong id", 0ms, LockStep::Check, "b", Result::InvalidIdentifier},
        {"an unlock with a wrong id", 0ms, LockStep::Unlock, "b", Result::InvalidIdentifier},
        {"a call just inside the lease renews it", 9999ms, LockStep::Check, "a", Result::Ok},
        {"still held from the renewal", 9999ms, LockStep::IsLocked, "", Result::Ok},
        {"the lease has run out", 1ms, LockStep::IsLocked, "", Result::NotLocked},
        {"the holder's call after the lapse", 0ms, LockStep::Check, "a", Result::NotLocked},
        {"the second client locks now", 0ms, LockStep::Lock, "b", Result::Ok},
        {"and gives it back", 0ms, LockStep::Unlock, "b", Result::Ok},
        {"unlocked", 0ms, LockStep::IsLocked, "", Result::NotLocked},
    };
    for (const LockStep& step : steps) {
        clock.Advance(step.advance);
        Result got = Result::Ok;
        switch (step.call) {
            case LockStep::Lock:
                got = lock.Lock(step.id, 10s, "ipv4:127.0.0.1:40312");
                break;
            case LockStep::Unlock:
                got = lock.Unlock(step.id);
                break;
            case LockStep::Check:
                got = lock.Check(step.id);
                break;
            case LockStep::IsLocked:
                got = lock.IsLocked() ? Result::Ok : Result::NotLocked;
                break;
        }
        EXPECT_EQ(got, step.expected) << step.what;
    }
    // Taken, lapsed, taken, given back: each told once.
    EXPECT_EQ(changes, 4);
}

TEST(RemoteLock, NamesItsHolderForTheWindow) {
    CManualTimerService clock;
    CRemoteLock lock([&clock] { return clock.Now(); });
    EXPECT_FALSE(lock.CurrentHolder());
    ASSERT_EQ(lock.Lock("f00dfeed-secret", 5s, "ipv4:127.0.0.1:40312"), Result::Ok);
    const std::optional<CRemoteLock::Holder> holder = lock.CurrentHolder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->peer, "ipv4:127.0.0.1:40312");
    // Enough for the operator to tell two clients apart, not enough to be the secret.
    EXPECT_EQ(holder->idPrefix, "f00d");
}

TEST(RemoteToken, KeptInAPrivateFileAndRenewedOnlyWhenAsked) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/remote/token");
    QString why;
    const std::optional<std::string> made = CRemoteToken::Ensure(path, false, &why);
    ASSERT_TRUE(made) << why.toStdString();
    EXPECT_EQ(made->size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + QStringLiteral("/remote")).constData(), &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(CRemoteToken::Ensure(path, false, &why), made);
    const std::optional<std::string> renewed = CRemoteToken::Ensure(path, true, &why);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *made);
    EXPECT_EQ(CRemoteToken::Ensure(path, false, &why), renewed);
    // A token others may read is no secret: the server refuses to start on it.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_FALSE(CRemoteToken::Ensure(path, false, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("read by others"))) << why.toStdString();
}

TEST(RemoteToken, AdmitsOnlyTheBearerOfTheWholeToken) {
    const CRemoteToken token("0123456789abcdef");
    const struct {
        const char* header;
        bool admitted;
    } cases[] = {
        {"Bearer 0123456789abcdef", true},
        {"Bearer 0123456789abcdeF", false},
        {"Bearer 0123456789abcde", false},
        {"Bearer 0123456789abcdef0", false},
        {"bearer 0123456789abcdef", false},
        {"0123456789abcdef", false},
        {"Bearer ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(token.Admits(c.header), c.admitted) << '"' << c.header << '"';
    }
}

// The operator's way to the token: printed, made when missing, the same until renewed.
TEST(RemoteToken, PrintedByTheProgramAndRenewedOnlyWithRenew) {
    QTemporaryDir state;
    const auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(ZELK_LITE), arguments);
        EXPECT_TRUE(program.waitForFinished(60000));
        *out = program.readAllStandardOutput().trimmed();
        return program.exitCode();
    };
    QByteArray first;
    QByteArray again;
    QByteArray renewed;
    EXPECT_EQ(run({QStringLiteral("--remote-token")}, &first), 0);
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(run({QStringLiteral("--remote-token")}, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(run({QStringLiteral("--remote-token"), QStringLiteral("--renew")}, &renewed), 0);
    EXPECT_NE(renewed, first);
    QFile file(state.path() + QStringLiteral("/zelk-lite/remote/token"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), renewed);
    QByteArray none;
    EXPECT_EQ(run({QStringLiteral("--renew")}, &none), 2);
}

TEST(RemoteLines, ASlowReaderLosesLinesWithAMarkerAndHoldsNoOneUp) {
    CRemoteLines lines;
    const auto slow = lines.Subscribe(2);
    const auto quick = lines.Subscribe();
    for (int i = 1; i <= 5; ++i) {
        lines.Push("line " + std::to_string(i));
    }
    CRemoteLines::Line got;
    std::vector<std::string> seen;
    while (slow->Next(&got, 0ms)) {
        seen.push_back(got.text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"line 1", "line 2",
                                              "{\"event\":\"lines lost\",\"lost\":3}"}));
    seen.clear();
    // The marker then gives way to the lines that follow.
    lines.Push("line 6");
    while (slow->Next(&got, 0ms)) {
        seen.push_back(got.text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"line 6"}));
    int quickCount = 0;
    while (quick->Next(&got, 0ms)) {
        ++quickCount;
        EXPECT_EQ(got.seq, static_cast<std::uint64_t>(quickCount));
    }
    EXPECT_EQ(quickCount, 6);
    lines.Close();
    EXPECT_TRUE(slow->Closed());
}

TEST(RemoteEndpoint, ListensBeyondLoopbackOnlyWhenToldTo) {
    const struct {
        const char* remote;
        const char* any;
        bool on;
        const char* refusal;  // a word of the message, "" for none
    } cases[] = {
        {"", "", false, ""},
        {"127.0.0.1:50052", "", true, ""},
        {"localhost:50052", "", true, ""},
        {"[::1]:50052", "", true, ""},
        {"127.8.9.10:50052", "", true, ""},
        {"0.0.0.0:50052", "", false, "ZELK_REMOTE_ANY=1"},
        {"192.168.1.20:50052", "", false, "ZELK_REMOTE_ANY=1"},
        {"192.168.1.20:50052", "0", false, "ZELK_REMOTE_ANY=1"},
        {"192.168.1.20:50052", "1", true, ""},
        {"bench.lab:50052", "", false, "ZELK_REMOTE_ANY=1"},
        {"127.0.0.1", "", false, "ADDRESS:PORT"},
        {"127.0.0.1:0", "", false, "ADDRESS:PORT"},
        {"127.0.0.1:70000", "", false, "ADDRESS:PORT"},
        {":50052", "", false, "ADDRESS:PORT"},
    };
    for (const auto& c : cases) {
        const ScopedEnv remote("ZELK_REMOTE", c.remote);
        const ScopedEnv any("ZELK_REMOTE_ANY", c.any);
        QString why;
        const std::optional<CRemoteServer::Options> options = CRemoteServer::FromEnvironment(&why);
        EXPECT_EQ(options.has_value(), c.on) << c.remote;
        EXPECT_TRUE(why.contains(QLatin1String(c.refusal)))
            << c.remote << ": " << why.toStdString();
        EXPECT_EQ(why.isEmpty(), *c.refusal == '\0') << c.remote;
    }
}

TEST(RemoteValves, TakesOnlyValveTextsThatReadAsWritten) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"all off", true},
        {"all on", true},
        {"[10000000]", true},
        {"[10000000][00000000][00000001][11111111]", true},
        {"[10000000][00000000][00000001][11111111][00000000]", false},
        {"[1000000]", false},
        {"[1000x000]", false},
        {"[10000000] ", false},
        {"ALL OFF", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CValvesService::IsValveText(c.text), c.valid) << '"' << c.text << '"';
    }
}

}  // namespace
