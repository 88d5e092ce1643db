// The remote server's parts that need no network: the lock on the manual clock, the token
// and its file, the record lines' fan-out and where ZELK_REMOTE may listen.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>

#include "platform/CBenchConfig.h"
#include "platform/CManualTimerService.h"
#include "remote/CRemoteLines.h"
#include "remote/CRemoteLock.h"
#include "remote/CRemoteServer.h"
#include "remote/CRemoteTls.h"
#include "remote/CRemoteToken.h"
#include "remote/CValvesService.h"
#include "tests/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using Result = CRemoteLock::Result;

// One row of the table below: the clock moves by advance, then call is made with id, and its
// result is compared with expected. The text in what is printed when a row fails, since the steps
// share one assertion.
struct LockStep {
    const char* what;
    std::chrono::milliseconds advance;  // the manual clock moves first
    enum Call { Lock, Unlock, Check, IsLocked } call;
    // IsLocked rows pass "", since that call takes no id.
    const char* id;
    Result expected;  // IsLocked: Ok for locked, NotLocked for not
};

// One client's lease of 10 s through every way it may end or be refused; each step on
// the state the steps before left.
TEST(RemoteLock, LeaseLapsesOnTheManualClockAndRefusesOtherIds) {
    CManualTimerService clock;
    // The lock reads the time through this function, so a lease runs down when the test calls
    // Advance and the test needs no sleeping.
    CRemoteLock lock([&clock] { return clock.Now(); });
    int changes = 0;
    lock.OnChange([&changes] { ++changes; });
    // In clock time: "a" locks at 0 for 10 s, and its Check at 9999 ms moves the end to 19999 ms.
    // IsLocked at 19998 ms still finds the lock held; 1 ms later it is gone, so the instant the
    // lease length is reached already counts as lapsed. That row also shows that asking IsLocked
    // does not renew: had it done so at 19998 ms, the lock would still be held at 19999 ms.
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
        // The clock moves before the call, so advance is the time since the row before; rows with
        // 0ms act at the same instant.
        clock.Advance(step.advance);
        Result got = Result::Ok;
        switch (step.call) {
            case LockStep::Lock:
                // The lease and the peer are the same for both clients, so the id alone tells them
                // apart here.
                got = lock.Lock(step.id, 10s, "ipv4:127.0.0.1:40312");
                break;
            case LockStep::Unlock:
                got = lock.Unlock(step.id);
                break;
            case LockStep::Check:
                got = lock.Check(step.id);
                break;
            case LockStep::IsLocked:
                // The yes or no is turned into a Result so that one comparison serves all four
                // kinds of call.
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
    // Without a lock there is no holder at all, rather than one with empty fields.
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
    // Neither the folder nor the file exists yet, so the modes checked below are the ones Ensure
    // gave them when it made both.
    const QString path = dir.path() + QStringLiteral("/remote/token");
    QString why;
    const std::optional<std::string> made = CRemoteToken::Ensure(path, false, &why);
    ASSERT_TRUE(made) << why.toStdString();
    EXPECT_EQ(made->size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + QStringLiteral("/remote")).constData(), &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both sides are optionals and made holds a value, so a refusal would fail here just as a
    // different token would.
    EXPECT_EQ(CRemoteToken::Ensure(path, false, &why), made);
    const std::optional<std::string> renewed = CRemoteToken::Ensure(path, true, &why);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *made);
    // A plain Ensure after the renewal gives the new token, so renewing replaced what the file
    // holds and did not merely return something fresh.
    EXPECT_EQ(CRemoteToken::Ensure(path, false, &why), renewed);
    // A token others may read is no secret: the server refuses to start on it.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // The mode alone causes the refusal: the file still holds the token that was accepted a moment
    // ago. Ensure neither tightens the mode nor makes a new token, but leaves its reason in why.
    EXPECT_FALSE(CRemoteToken::Ensure(path, false, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("read by others"))) << why.toStdString();
}

TEST(RemoteToken, AdmitsOnlyTheBearerOfTheWholeToken) {
    const CRemoteToken token("0123456789abcdef");
    // The rows alter one thing at a time: the case of the last character, one character too few,
    // one too many, the case of the scheme word, and no scheme at all. A comparison by prefix or
    // without regard to case would let one of them through.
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
        // The quotes in the message make an empty header, or the blank that ends "Bearer ",
        // visible when a row fails.
        EXPECT_EQ(token.Admits(c.header), c.admitted) << '"' << c.header << '"';
    }
}

// The operator's way to the token: printed, made when missing, the same until renewed.
TEST(RemoteToken, PrintedByTheProgramAndRenewedOnlyWithRenew) {
    QTemporaryDir state;
    // Runs the program once to its end, hands back its exit code and puts its trimmed output in
    // out; trimming keeps a line break after the token from counting in the 64 characters expected
    // below.
    const auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The state folder is the test's own, so the runs share one token file with each other and
        // leave the token of whoever runs the tests alone.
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
    // What was printed last must also be what is kept, or clients given the printed token would be
    // turned away.
    QFile file(state.path() + QStringLiteral("/zelk-lite/remote/token"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), renewed);
    QByteArray none;
    // Renewing has to be asked for together with --remote-token; --renew alone ends with exit code
    // 2.
    EXPECT_EQ(run({QStringLiteral("--renew")}, &none), 2);
}

// The self-signed pair: made once, kept while it names the address, carrying the UUID.
TEST(RemoteTls, MakesAPairOnceThatNamesTheBenchAndCarriesItsUuid) {
    QTemporaryDir dir;
    // The test is about the pair made in the folder, so the two variables that can name another
    // pair are put aside first.
    const ScopedEnv noCert("ZELK_REMOTE_CERT");
    const ScopedEnv noKey("ZELK_REMOTE_KEY");
    const std::string uuid = "0b6c0a53-3f0e-4a43-9d8e-1b2c3d4e5f60";
    QString why;
    const std::optional<CRemoteTls::Pair> first =
        CRemoteTls::Load(dir.path(), uuid, "127.0.0.1", &why);
    ASSERT_TRUE(first) << why.toStdString();
    EXPECT_TRUE(first->selfSigned);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + QStringLiteral("/key.pem")).constData(), &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const struct {
        const char* host;
        bool named;
    } names[] = {{"localhost", true},
                 {"127.0.0.1", true},
                 {"::1", true},
                 {"192.168.1.20", false},
                 {"bench.lab", false}};
    for (const auto& n : names) {
        EXPECT_EQ(CRemoteTls::Names(first->certPem, n.host), n.named) << n.host;
    }
    // The UUID under the SiLA consortium's number, as its text.
    BIO* bio = BIO_new_mem_buf(first->certPem.data(), static_cast<int>(first->certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // The 1 makes OpenSSL read the text as a dotted number and not look it up as a name.
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.58583", 1);
    // The search starts after the index given, so -1 covers the first extension too; a negative
    // result means the extension is absent.
    const int at = X509_get_ext_by_OBJ(cert, oid, -1);
    ASSERT_GE(at, 0);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert, at));
    // The length is passed along because ASN.1 data need not end in a zero byte. Equality with the
    // 36 characters also shows that the extension holds the bare text, with no further ASN.1
    // header inside.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<std::size_t>(ASN1_STRING_length(data))),
              uuid);
    // These three were created here and are freed here. The extension and its data belong to the
    // certificate, so data must not be used past this point.
    ASN1_OBJECT_free(oid);
    X509_free(cert);
    BIO_free(bio);

    // Another host, but one the first pair already names, so the same certificate comes back byte
    // for byte and clients that hold it need not be given a new one.
    const std::optional<CRemoteTls::Pair> again =
        CRemoteTls::Load(dir.path(), uuid, "localhost", &why);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->certPem, first->certPem);
    // Moved to the lab's network: a pair that names the new address.
    const std::optional<CRemoteTls::Pair> moved =
        CRemoteTls::Load(dir.path(), uuid, "192.168.1.20", &why);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->certPem, first->certPem);
    EXPECT_TRUE(CRemoteTls::Names(moved->certPem, "192.168.1.20"));
    // The new pair still names loopback, so a client on the bench's own machine can go on using
    // that address.
    EXPECT_TRUE(CRemoteTls::Names(moved->certPem, "127.0.0.1"));
}

// bench.conf takes the remote keys as the environment does, and leaves out what they
// cannot be.
TEST(RemoteSettings, BenchConfTakesTheRemoteKeysAndRefusesTheirWrongValues) {
    const CBenchConfig::FileText text = CBenchConfig::ParseText(
        "ZELK_REMOTE = 127.0.0.1:50052\n"
        "ZELK_REMOTE_ANY = 1\n"
        "ZELK_REMOTE_LOST = stop\n"
        "ZELK_REMOTE_CERT = /etc/zelk-lite/cert.pem\n"
        "ZELK_REMOTE_KEY = relative/key.pem\n"
        "ZELK_REMOTE_LOST = sometimes\n"
        "ZELK_REMOTE = everywhere\n");
    EXPECT_EQ(text.values.value(QStringLiteral("ZELK_REMOTE")), QStringLiteral("127.0.0.1:50052"));
    EXPECT_EQ(text.values.value(QStringLiteral("ZELK_REMOTE_ANY")), QStringLiteral("1"));
    EXPECT_EQ(text.values.value(QStringLiteral("ZELK_REMOTE_LOST")), QStringLiteral("stop"));
    EXPECT_EQ(text.values.value(QStringLiteral("ZELK_REMOTE_CERT")),
              QStringLiteral("/etc/zelk-lite/cert.pem"));
    EXPECT_FALSE(text.values.contains(QStringLiteral("ZELK_REMOTE_KEY")));
    ASSERT_EQ(text.leftOut.size(), 3);
    EXPECT_EQ(text.leftOut[0].first, 5);
    EXPECT_EQ(text.leftOut[1].first, 6);
    EXPECT_TRUE(text.leftOut[2].second.contains(QStringLiteral("ADDRESS:PORT")));
    const struct {
        const char* value;
        bool stops;
    } lost[] = {{"", false}, {"run", false}, {"stop", true}, {"STOP", false}};
    for (const auto& l : lost) {
        const ScopedEnv env("ZELK_REMOTE_LOST", l.value);
        QString note;
        // "STOP" does not count as "stop": the run goes on, and the note tells that the value was
        // not understood. The empty value and "run" mean the same without a note.
        EXPECT_EQ(CBenchConfig::StopRunWhenRemoteLost(&note), l.stops) << l.value;
        EXPECT_EQ(note.isEmpty(), QByteArray(l.value) != "STOP") << l.value;
    }
}

TEST(RemoteLines, ASlowReaderLosesLinesWithAMarkerAndHoldsNoOneUp) {
    CRemoteLines lines;
    // The slow reader may have two lines waiting. Of the five pushed, 1 and 2 are kept and 3 to 5
    // are dropped, so it is the newest that go, and the marker says 3.
    const auto slow = lines.Subscribe(2);
    const auto quick = lines.Subscribe();
    for (int i = 1; i <= 5; ++i) {
        lines.Push("line " + std::to_string(i));
    }
    CRemoteLines::Line got;
    std::vector<std::string> seen;
    // With a wait of 0ms Next returns false as soon as nothing is waiting, so the loop takes what
    // is there and ends.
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
        // The numbers run from 1 without a gap: this reader lost nothing, and the marker made for
        // the slow one used up no number.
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
        // Each string contains the empty one, so the check above proves nothing for rows without a
        // refusal. This one does: the message is empty exactly when none is expected, which also
        // tells off from refused.
        EXPECT_EQ(why.isEmpty(), *c.refusal == '\0') << c.remote;
    }
}

TEST(RemoteValves, TakesOnlyValveTextsThatReadAsWritten) {
    // A port is eight digits of 0 or 1 in brackets, and one to four of them may follow each other.
    // Seven digits, another character, a trailing blank or capitals make the whole text invalid,
    // with nothing trimmed or repaired.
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
