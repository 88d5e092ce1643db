// The real server in this process, over the real hub on a lamp the test plays, reached by a
// real gRPC client through TLS: the token, plain text, the lock, SiLA's error encoding,
// validation, local control and an exposure the bench closes itself.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LockController.grpc.pb.h"
#include "Pressure.grpc.pb.h"
#include "RunRecord.grpc.pb.h"
#include "SequenceRunner.grpc.pb.h"
#include "SiLAFramework.pb.h"
#include "SiLAService.grpc.pb.h"
#include "UvLamp.grpc.pb.h"
#include "Valves.grpc.pb.h"
#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "remote/CRemoteServer.h"
#include "remote/CRemoteToken.h"
#include "sequence/CActionList.h"
#include "tests/ScopedEnv.h"
#include "tests/serial/PtyPeer.h"

namespace {

namespace fw = sila2::org::silastandard;
namespace lockpb = sila2::org::silastandard::core::lockcontroller::v2;
namespace silapb = sila2::org::silastandard::core::silaservice::v1;
namespace uvpb = sila2::org::zelklite::bench::uvlamp::v1;
namespace valvespb = sila2::org::zelklite::bench::valves::v1;
namespace presspb = sila2::org::zelklite::bench::pressure::v1;
namespace seqpb = sila2::org::zelklite::bench::sequencerunner::v1;

// gRPC takes a key that ends in "-bin" as binary, which the value needs: it is a serialized
// message and may hold bytes that a plain text header may not.
constexpr const char* kLockKey =
    "sila-org.silastandard-core-lockcontroller-v2-metadata-lockidentifier-bin";

// Stands in for the window the hub normally works with. The control texts are real, so tests set a
// field and read it back; focus changes and messages are dropped.
class Owner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    CControlTexts texts;
};

// The SiLAError a call ended with, as a client decodes it from the status message.
fw::SiLAError Decoded(const grpc::Status& status) {
    fw::SiLAError error;
    // SiLA errors travel as ABORTED with the serialized error in base64 as the status message. The
    // checks are EXPECT because a function that returns a value cannot use gtest's ASSERT.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::ABORTED) << status.error_message();
    const QByteArray bytes = QByteArray::fromBase64(
        QByteArray::fromStdString(status.error_message()), QByteArray::AbortOnBase64DecodingErrors);
    // An empty message parses as well, as an error with nothing set, so a successful parse alone
    // does not tell which error came; callers look into the result for that.
    EXPECT_TRUE(error.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    return error;
}

// A bench on a played lamp, its remote server on a port of the system's choosing, and
// a client holding the token.
struct RemoteBench {
    // Brings the bench up in the order its parts depend on: the played lamp's port and the control
    // texts, the hub, the server over the hub, then the token and a channel. The argument is the
    // bench's choice of what happens to a run whose client is lost.
    explicit RemoteBench(bool stopRunWhenLost = false) : hub(owner.texts, rows, owner) {
        ShowPort(4, lamp.SlavePath());
        owner.texts.SetText(ControlId::Cycles, QStringLiteral("1"));
        EXPECT_TRUE(hub.Start());
        hub.Call([](CBenchHub&) {});
        CRemoteServer::Options options;
        options.host = "127.0.0.1";
        options.folder = state.path() + QStringLiteral("/remote");
        options.stopRunWhenLost = stopRunWhenLost;
        // The lock's clock is the test's: a lease lapses when the test says so.
        options.now = [this] {
            return CRemoteLock::Clock::time_point{} + std::chrono::milliseconds(lockClockMs.load());
        };
        server = std::make_unique<CRemoteServer>(hub, nullptr, options);
        QString why;
        EXPECT_TRUE(server->Start(&why)) << why.toStdString();
        // Asked without renewal, Ensure hands back the token kept in the server's own folder, the
        // same one the server checks calls against.
        token = *CRemoteToken::Ensure(options.folder + QStringLiteral("/token"), false, &why);
        channel = Channel(token);
    }
    // The server works on the hub, so it stops first, while the hub still runs. A test may already
    // have stopped it, so Stop is called twice there.
    ~RemoteBench() {
        server->Stop();
        hub.Shutdown();
    }
    // A client channel that trusts the server's own certificate and nothing else. With an empty
    // bearer the call credentials are left out altogether, which gives a client that has TLS but
    // no token.
    std::shared_ptr<grpc::Channel> Channel(const std::string& bearer) const {
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = server->CertificatePem();
        std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::SslCredentials(tls);
        if (!bearer.empty()) {
            credentials = grpc::CompositeChannelCredentials(credentials,
                                                            grpc::AccessTokenCredentials(bearer));
        }
        grpc::ChannelArguments args;
        // The certificate is checked against this name, while the connection itself goes to
        // 127.0.0.1.
        args.SetSslTargetNameOverride("localhost");
        return grpc::CreateCustomChannel(Address(), credentials, args);
    }
    // The system picks the port, so it is asked of the server and is known once Start has
    // returned.
    std::string Address() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    // A call's context carrying the lock identifier, as a locked client sends it.
    static void Carry(grpc::ClientContext& context, const std::string& id) {
        // The identifier goes as a serialized message, not as bare text. It has to be added before
        // the call starts, since gRPC sends the metadata with the call.
        lockpb::Metadata_LockIdentifier metadata;
        metadata.mutable_lockidentifier()->set_value(id);
        context.AddMetadata(kLockKey, metadata.SerializeAsString());
    }
    // Hands back the status unchecked, so a test can expect a refusal. The id is in the request
    // here and no metadata is sent. The lease counts on the test's clock, so even a short one
    // holds until lockClockMs is moved.
    grpc::Status Lock(const std::string& id, int seconds = 60) {
        auto stub = lockpb::LockController::NewStub(channel);
        grpc::ClientContext context;
        lockpb::LockServer_Parameters request;
        request.mutable_lockidentifier()->set_value(id);
        request.mutable_timeout()->set_value(seconds);
        lockpb::LockServer_Responses response;
        return stub->LockServer(&context, request, &response);
    }
    // An OK status means that the exposure was accepted, not that it is over; the uuid is what
    // Expose_Info and Expose_Result are asked with later.
    grpc::Status Expose(std::int64_t ms, const std::string& lockId, std::string* uuid = nullptr) {
        auto stub = uvpb::UvLamp::NewStub(channel);
        grpc::ClientContext context;
        Carry(context, lockId);
        uvpb::Expose_Parameters request;
        request.mutable_durationms()->set_value(ms);
        fw::CommandConfirmation confirmation;
        const grpc::Status status = stub->Expose(&context, request, &confirmation);
        // After a refused call the confirmation is still empty, and the uuid handed back is the
        // empty string.
        if (uuid != nullptr) {
            *uuid = confirmation.commandexecutionuuid().value();
        }
        return status;
    }
    // What the lamp received since the last call, once it ends with tail.
    QByteArray LampUntil(const QByteArray& tail) {
        // Reads the lamp over and over until tail has turned up, since the bytes may arrive in
        // pieces.
        ProcessUntil([&] {
            received += lamp.ReadAll();
            return received.contains(tail);
        });
        const qsizetype end = received.indexOf(tail) + tail.size();
        const QByteArray got = received.left(end);
        // What came after tail stays for the next call: with "S1\rS0\r" received, asking for
        // "S1\r" returns that much and leaves "S0\r".
        received.remove(0, end);
        return got;
    }
    // Looks without taking: the bytes stay in received, and a later LampUntil still finds them.
    QByteArray LampSoFar() {
        received += lamp.ReadAll();
        return received;
    }

    // Members are built in this order and destroyed in reverse. The played lamp and the
    // environment settings therefore stand before the hub is built and outlast it, and the hub
    // finds its owner and rows already made.
    const HiddenPorts hidden;
    PtyPeer lamp;
    const ScopedEnv simulatedCard{"ZELK_DAQ_SIM", "1"};
    const ScopedEnv noPedal{"ZELK_LPT1", "/nonexistent/parport"};
    QTemporaryDir state;
    Owner owner;
    CActionList rows;
    CBenchHub hub;
    std::unique_ptr<CRemoteServer> server;
    // Atomic because the server may read the time on its own threads while a test moves it. It
    // stands still otherwise, so no lease lapses by accident in a slow test.
    std::atomic<long long> lockClockMs{1000000};
    std::string token;
    std::shared_ptr<grpc::Channel> channel;
    QByteArray received;
};

TEST(RemoteServer, RefusesAWrongOrMissingTokenAndPlainText) {
    RemoteBench bench;
    // The changed token differs from the right one in its last character alone: "0" becomes "1",
    // anything else becomes "0". The plain text client fails differently from the rest: no
    // connection comes about, so there is no answer about a token, just UNAVAILABLE.
    const struct {
        const char* what;
        std::shared_ptr<grpc::Channel> channel;
        grpc::StatusCode code;
    } cases[] = {
        {"the token", bench.channel, grpc::StatusCode::OK},
        {"a wrong token", bench.Channel("0123456789abcdef0123456789abcdef"),
         grpc::StatusCode::UNAUTHENTICATED},
        {"the token with one character changed",
         bench.Channel(bench.token.substr(0, bench.token.size() - 1) +
                       (bench.token.back() == '0' ? "1" : "0")),
         grpc::StatusCode::UNAUTHENTICATED},
        {"no token", bench.Channel(""), grpc::StatusCode::UNAUTHENTICATED},
        {"plain text", grpc::CreateChannel(bench.Address(), grpc::InsecureChannelCredentials()),
         grpc::StatusCode::UNAVAILABLE},
    };
    for (const auto& c : cases) {
        auto stub = silapb::SiLAService::NewStub(c.channel);
        grpc::ClientContext context;
        // With a deadline, a call that gets no answer fails its row with another code and does not
        // hold the test up for good.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        silapb::Get_ServerType_Responses response;
        const grpc::Status status =
            stub->Get_ServerType(&context, silapb::Get_ServerType_Parameters(), &response);
        EXPECT_EQ(status.error_code(), c.code) << c.what << ": " << status.error_message();
        if (status.ok()) {
            EXPECT_EQ(response.servertype().value(), "ZELKLite");
        }
    }
    // A refused client reaches no instrument, even with a lock identifier in hand.
    auto stub = uvpb::UvLamp::NewStub(bench.Channel("wrong-token-wrong-token"));
    grpc::ClientContext context;
    RemoteBench::Carry(context, "any");
    uvpb::Expose_Parameters request;
    request.mutable_durationms()->set_value(100);
    fw::CommandConfirmation confirmation;
    EXPECT_EQ(stub->Expose(&context, request, &confirmation).error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
    // The lamp gets S1 to open the shutter and S0 to close it. The hub is given a turn before the
    // bytes are looked at, so that an exposure let through by mistake would have a chance to show.
    bench.hub.Call([](CBenchHub&) {});
    EXPECT_FALSE(bench.LampSoFar().contains("S1"));
}

TEST(RemoteServer, EncodesEachRefusalAsTheSilaErrorItIs) {
    RemoteBench bench;
    const std::string lampErrors = "org.zelklite/bench/UvLamp/v1";
    const std::string lockErrors = "org.silastandard/core/LockController/v2/DefinedExecutionError/";
    // Before any lock, then locked by one client, then the second client.
    grpc::Status status = bench.Expose(100, "first");
    fw::SiLAError error = Decoded(status);
    ASSERT_TRUE(error.has_definedexecutionerror()) << error.DebugString();
    // Nobody holds the lock yet, but the client hears the same error as one with a wrong id; the
    // two cases are told apart inside CRemoteLock, not on the wire.
    EXPECT_EQ(error.definedexecutionerror().erroridentifier(),
              lockErrors + "InvalidLockIdentifier");

    {
        auto stub = uvpb::UvLamp::NewStub(bench.channel);
        grpc::ClientContext context;  // no metadata at all
        uvpb::Expose_Parameters request;
        request.mutable_durationms()->set_value(100);
        fw::CommandConfirmation confirmation;
        error = Decoded(stub->Expose(&context, request, &confirmation));
        ASSERT_TRUE(error.has_frameworkerror()) << error.DebugString();
        // Missing metadata breaks the framework's rules for a call and so comes as a framework
        // error, unlike a wrong identifier, which is an error the lock feature defines.
        EXPECT_EQ(error.frameworkerror().errortype(), fw::FrameworkError::INVALID_METADATA);
    }

    ASSERT_TRUE(bench.Lock("first").ok());
    error = Decoded(bench.Lock("second"));
    ASSERT_TRUE(error.has_definedexecutionerror());
    EXPECT_EQ(error.definedexecutionerror().erroridentifier(), lockErrors + "ServerAlreadyLocked");
    // The second client has a valid token and sends an identifier, but not the holder's, so the
    // lamp command is refused before anything reaches the lamp.
    error = Decoded(bench.Expose(100, "second"));
    EXPECT_EQ(error.definedexecutionerror().erroridentifier(),
              lockErrors + "InvalidLockIdentifier");

    // Unlocking with the wrong id, then the feature definition of a feature not served.
    {
        auto stub = lockpb::LockController::NewStub(bench.channel);
        grpc::ClientContext context;
        lockpb::UnlockServer_Parameters request;
        request.mutable_lockidentifier()->set_value("second");
        lockpb::UnlockServer_Responses response;
        error = Decoded(stub->UnlockServer(&context, request, &response));
        EXPECT_EQ(error.definedexecutionerror().erroridentifier(),
                  lockErrors + "InvalidLockIdentifier");
    }
    {
        auto stub = silapb::SiLAService::NewStub(bench.channel);
        grpc::ClientContext context;
        silapb::GetFeatureDefinition_Parameters request;
        // Well formed, but no such feature is served here.
        request.mutable_featureidentifier()->set_value("org.zelklite/bench/Centrifuge/v1");
        silapb::GetFeatureDefinition_Responses response;
        error = Decoded(stub->GetFeatureDefinition(&context, request, &response));
        EXPECT_EQ(
            error.definedexecutionerror().erroridentifier(),
            "org.silastandard/core/SiLAService/v1/DefinedExecutionError/UnimplementedFeature");
        // A ClientContext serves one call, so the second request needs its own.
        grpc::ClientContext again;
        // The string declared for the lamp's errors is also the feature's full identifier, and
        // asking with it returns the feature's XML definition.
        request.mutable_featureidentifier()->set_value(lampErrors);
        ASSERT_TRUE(stub->GetFeatureDefinition(&again, request, &response).ok());
        EXPECT_NE(response.featuredefinition().value().find("<Identifier>UvLamp</Identifier>"),
                  std::string::npos);
    }
    bench.hub.Call([](CBenchHub&) {});
    EXPECT_FALSE(bench.LampSoFar().contains("S1"));
}

TEST(RemoteServer, NamesTheParameterOfEachBadInput) {
    RemoteBench bench;
    // The lock is taken first so that the calls below pass the lock and are refused for their
    // values.
    ASSERT_TRUE(bench.Lock("mine").ok());
    const std::string bench_ = "org.zelklite/bench/";
    using Call = std::function<grpc::Status(grpc::ClientContext&)>;
    auto uv = uvpb::UvLamp::NewStub(bench.channel);
    auto valves = valvespb::Valves::NewStub(bench.channel);
    auto press = presspb::Pressure::NewStub(bench.channel);
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    // Each of these builders returns a call to be made later in the loop. The argument is captured
    // by value because it is gone once the builder returns; the stubs are captured by reference
    // and live as long as the test.
    const auto expose = [&](std::int64_t ms) -> Call {
        return [&, ms](grpc::ClientContext& c) {
            uvpb::Expose_Parameters r;
            r.mutable_durationms()->set_value(ms);
            fw::CommandConfirmation out;
            return uv->Expose(&c, r, &out);
        };
    };
    const auto setValves = [&](const char* text) -> Call {
        return [&, text](grpc::ClientContext& c) {
            valvespb::SetValves_Parameters r;
            r.mutable_valves()->set_value(text);
            valvespb::SetValves_Responses out;
            return valves->SetValves(&c, r, &out);
        };
    };
    const auto setPort = [&](std::int64_t port, std::int64_t bits) -> Call {
        return [&, port, bits](grpc::ClientContext& c) {
            valvespb::SetPort_Parameters r;
            r.mutable_port()->set_value(port);
            r.mutable_bits()->set_value(bits);
            valvespb::SetPort_Responses out;
            return valves->SetPort(&c, r, &out);
        };
    };
    const auto load = [&](std::string text, std::string path) -> Call {
        return [&, text, path](grpc::ClientContext& c) {
            seqpb::LoadSequence_Parameters r;
            r.mutable_sequencetext()->set_value(text);
            r.mutable_path()->set_value(path);
            seqpb::LoadSequence_Responses out;
            return seq->LoadSequence(&c, r, &out);
        };
    };
    // Several rows sit just past a limit: 999901 is 1 ms over 999.9 s, port 4 comes after ports 0
    // to 3, and 256 is one more than eight bits hold. LoadSequence wants exactly one of text and
    // path: with neither the error names Path, with both SequenceText. An empty parameter marks
    // the row that gRPC itself refuses.
    const struct {
        const char* what;
        Call call;
        std::string parameter;
    } cases[] = {
        {"no time", expose(0), "UvLamp/v1/Command/Expose/Parameter/DurationMs"},
        {"a negative time", expose(-5), "UvLamp/v1/Command/Expose/Parameter/DurationMs"},
        {"past the LC8's 999.9 s", expose(999901), "UvLamp/v1/Command/Expose/Parameter/DurationMs"},
        {"a valve text that does not parse", setValves("[1000x000]"),
         "Valves/v1/Command/SetValves/Parameter/Valves"},
        {"five ports", setValves("[00000000][00000000][00000000][00000000][00000000]"),
         "Valves/v1/Command/SetValves/Parameter/Valves"},
        {"port 4", setPort(4, 1), "Valves/v1/Command/SetPort/Parameter/Port"},
        {"bits past a port", setPort(0, 256), "Valves/v1/Command/SetPort/Parameter/Bits"},
        {"neither text nor path", load("", ""),
         "SequenceRunner/v1/Command/LoadSequence/Parameter/Path"},
        {"both text and path", load("ZELK LITE\r\n", "/tmp/x.log"),
         "SequenceRunner/v1/Command/LoadSequence/Parameter/SequenceText"},
        {"an unknown path", load("", "/nonexistent/zelk/sequence.log"),
         "SequenceRunner/v1/Command/LoadSequence/Parameter/Path"},
        {"a relative path", load("", "sequence.log"),
         "SequenceRunner/v1/Command/LoadSequence/Parameter/Path"},
        {"not a sequence", load("hello", ""),
         "SequenceRunner/v1/Command/LoadSequence/Parameter/SequenceText"},
        {"a text over LOAD's limit", load("ZELK LITE\r\n" + std::string(16 * 1024 * 1024, 'x'), ""),
         ""},
        {"no cycles",
         [&](grpc::ClientContext& c) {
             seqpb::Run_Parameters r;
             r.mutable_cycles()->set_value(0);
             fw::CommandConfirmation out;
             return seq->Run(&c, r, &out);
         },
         "SequenceRunner/v1/Command/Run/Parameter/Cycles"},
        {"a negative pressure",
         [&](grpc::ClientContext& c) {
             presspb::SetPressure_Parameters r;
             r.mutable_psi()->set_value(-1);
             presspb::SetPressure_Responses out;
             return press->SetPressure(&c, r, &out);
         },
         "Pressure/v1/Command/SetPressure/Parameter/Psi"},
    };
    for (const auto& c : cases) {
        grpc::ClientContext context;
        RemoteBench::Carry(context, "mine");
        const grpc::Status status = c.call(context);
        if (c.parameter.empty()) {
            // Past gRPC's 4 MiB limit a message never reaches the feature at all.
            EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << c.what;
            // Such a status comes from gRPC and carries no SiLA error, so there is nothing to
            // decode.
            continue;
        }
        const fw::SiLAError error = Decoded(status);
        ASSERT_TRUE(error.has_validationerror()) << c.what << ": " << error.DebugString();
        // The full name of the parameter lets a client point at the value to correct, even when a
        // command takes two, as SetPort does.
        EXPECT_EQ(error.validationerror().parameter(), bench_ + c.parameter) << c.what;
        EXPECT_FALSE(error.validationerror().message().empty()) << c.what;
    }
    bench.hub.Call([](CBenchHub&) {});
    EXPECT_FALSE(bench.LampSoFar().contains("S1"));
}

TEST(RemoteServer, ExposesForItsDurationAndTheBenchClosesTheShutter) {
    RemoteBench bench;
    ASSERT_TRUE(bench.Lock("mine").ok());
    // A value far from the 150 ms asked for, so that a mix-up of the operator's time with the
    // remote one would show both in the field and in the measured exposure.
    bench.owner.texts.SetText(ControlId::UvShutterTime, QStringLiteral("7000"));
    std::string uuid;
    ASSERT_TRUE(bench.Expose(150, "mine", &uuid).ok());
    EXPECT_TRUE(bench.LampUntil("S1\r").endsWith("S1\r"));
    // The client goes away now: the bench's own timer closes the shutter all the same.
    bench.channel.reset();
    EXPECT_TRUE(bench.LampUntil("S0\r").endsWith("S0\r"));
    // The operator's field is not the remote exposure's.
    EXPECT_EQ(bench.owner.texts.Text(ControlId::UvShutterTime), QStringLiteral("7000"));

    // The execution is known by its uuid and not by its connection, so a client that comes back on
    // a new channel can still ask how it went.
    bench.channel = bench.Channel(bench.token);
    auto stub = uvpb::UvLamp::NewStub(bench.channel);
    fw::CommandExecutionUUID id;
    id.set_value(uuid);
    {
        grpc::ClientContext context;
        auto info = stub->Expose_Info(&context, id);
        fw::ExecutionInfo last;
        // The stream ends when the execution has ended, so the loop doubles as the wait for that,
        // and last is left with the final state. Expose_Result is asked after it for this reason.
        for (fw::ExecutionInfo step; info->Read(&step);) {
            last = step;
        }
        EXPECT_EQ(last.commandstatus(), fw::ExecutionInfo::finishedSuccessfully);
        EXPECT_DOUBLE_EQ(last.progressinfo().value(), 1.0);
    }
    grpc::ClientContext context;
    uvpb::Expose_Responses result;
    ASSERT_TRUE(stub->Expose_Result(&context, id, &result).ok());
    // The two commands' writes 150 ms apart on the bench's timer, to the ms.
    EXPECT_NEAR(static_cast<double>(result.exposedms().value()), 150.0, 5.0);
    EXPECT_EQ(result.openedat().year(), result.closedat().year());

    grpc::ClientContext unknown;
    id.set_value("not-an-execution");
    const fw::SiLAError error = Decoded(stub->Expose_Result(&unknown, id, &result));
    // An id the server does not know is a framework error, and not an empty result.
    EXPECT_EQ(error.frameworkerror().errortype(),
              fw::FrameworkError::INVALID_COMMAND_EXECUTION_UUID);
}

namespace recordpb = sila2::org::zelklite::bench::runrecord::v1;

// The record's lines from now on, as a client subscribed to them reads them.
struct RecordLines {
    // Opens the stream at once, so a test makes this object before it does what it wants to see
    // recorded.
    explicit RecordLines(RemoteBench& bench)
        : stub(recordpb::RunRecord::NewStub(bench.channel)),
          stream(stub->Subscribe_RecordLines(&context,
                                             recordpb::Subscribe_RecordLines_Parameters())) {}
    // The next line; none when the stream ended.
    std::optional<QJsonObject> Next() {
        recordpb::Subscribe_RecordLines_Responses line;
        // Read waits for a line, and returns false once the stream has ended.
        if (!stream->Read(&line)) {
            return std::nullopt;
        }
        // Text that is not a JSON object gives an empty one; its event is then "", and the loops
        // below pass over it.
        return QJsonDocument::fromJson(QByteArray::fromStdString(line.recordlines().value()))
            .object();
    }
    // The value of each action line up to and with the next of action, as "action value".
    std::string ActionsTo(const QString& action) {
        // Lines are used up as they are read, so a second call goes on after the line where the
        // first stopped. If the stream ends first, what was gathered so far is returned and the
        // comparison in the test fails.
        std::string actions;
        while (const std::optional<QJsonObject> object = Next()) {
            if (object->value("event").toString() != u"action") {
                continue;
            }
            actions += (object->value("action").toString() + u' ' +
                        object->value("value").toString() + u'\n')
                           .toStdString();
            if (object->value("action").toString() == action) {
                break;
            }
        }
        return actions;
    }
    // The fault lines up to the run's end line, each as "fault: reason" and a line break.
    std::string FaultsToEnd() {
        // Reads on to the run's end line, so the test has to bring the run to its end before or
        // the loop keeps waiting.
        std::string faults;
        while (const std::optional<QJsonObject> object = Next()) {
            const QString event = object->value("event").toString();
            if (event == u"fault") {
                faults += (object->value("fault").toString() + QStringLiteral(": ") +
                           object->value("reason").toString() + u'\n')
                              .toStdString();
            } else if (event == u"end") {
                break;
            }
        }
        return faults;
    }
    std::unique_ptr<recordpb::RunRecord::Stub> stub;
    // Declared before stream because the stream is opened with it and uses it until it is
    // destroyed; members are built from top to bottom and destroyed the other way.
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<recordpb::Subscribe_RecordLines_Responses>> stream;
};

TEST(RemoteServer, LocalControlRefusesEveryRemoteCommandUntilReleased) {
    RemoteBench bench;
    RecordLines record(bench);
    ASSERT_TRUE(bench.Lock("mine").ok());
    // These 17 characters are the fixed part of the text; what follows is left out of the
    // comparison.
    EXPECT_EQ(bench.server->StatusText().left(17), QStringLiteral("Remote: locked by"));
    bench.server->SetLocalControl(true);
    EXPECT_EQ(bench.server->StatusText(), QStringLiteral("Remote: local control"));
    const fw::SiLAError error = Decoded(bench.Expose(100, "mine"));
    // The client still holds the lock, so the refusal is local control's, and it comes as an error
    // of the feature that was called.
    EXPECT_EQ(error.definedexecutionerror().erroridentifier(),
              "org.zelklite/bench/UvLamp/v1/DefinedExecutionError/LocalControl");
    EXPECT_EQ(error.definedexecutionerror().message(), "The bench is in local control");
    bench.hub.Call([](CBenchHub&) {});
    EXPECT_FALSE(bench.LampSoFar().contains("S1"));

    bench.server->SetLocalControl(false);
    // The same identifier works again without a new LockServer: local control held the client off
    // but did not take its lock.
    ASSERT_TRUE(bench.Expose(20, "mine").ok());
    EXPECT_TRUE(bench.LampUntil("S0\r").contains("S1\r"));
    // Taken and given back at the bench, as the operator's other actions are noted.
    EXPECT_EQ(record.ActionsTo("local control"), "local control on\n");
    EXPECT_EQ(record.ActionsTo("local control"), "local control off\n");
}

// A run of one UV ON row of ten minutes started by a client holding the lock "mine".
fw::CommandConfirmation LongUvRun(RemoteBench& bench, int leaseSeconds) {
    bench.rows.InsertRow(0, QStringLiteral("1"));
    bench.rows.SetCell(0, CActionList::ColAction, QStringLiteral("UV"));
    bench.rows.SetCell(0, CActionList::ColName, QStringLiteral("ON"));
    // 600000 ms is ten minutes, far longer than a test waits, so a shutter that closes was closed
    // by a stop and not by the row's own time.
    bench.rows.SetCell(0, CActionList::ColTime, QStringLiteral("600000"));
    bench.rows.SetChecked(0, true);
    EXPECT_TRUE(bench.Lock("mine", leaseSeconds).ok());
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    fw::CommandConfirmation confirmation;
    grpc::ClientContext context;
    RemoteBench::Carry(context, "mine");
    seqpb::Run_Parameters request;
    request.mutable_cycles()->set_value(1);
    // The confirmation comes when the run is accepted, while it still goes on; its uuid leads to
    // the rows, the state and the result.
    EXPECT_TRUE(seq->Run(&context, request, &confirmation).ok());
    return confirmation;
}

// Once the run has ended: its result.
seqpb::Run_Responses RunResult(RemoteBench& bench, const fw::CommandConfirmation& confirmation) {
    // Neither call carries the lock identifier, so the result can be fetched even when the
    // client's lease has lapsed or the bench is in local control.
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    {
        grpc::ClientContext context;
        auto info = seq->Run_Info(&context, confirmation.commandexecutionuuid());
        fw::ExecutionInfo last;
        for (fw::ExecutionInfo step; info->Read(&step);) {
            last = step;
        }
        // A stopped run counts as finished successfully too: the command did its work to an end.
        // How the run ended is told in the result's end text.
        EXPECT_EQ(last.commandstatus(), fw::ExecutionInfo::finishedSuccessfully);
    }
    grpc::ClientContext context;
    seqpb::Run_Responses result;
    EXPECT_TRUE(seq->Run_Result(&context, confirmation.commandexecutionuuid(), &result).ok());
    return result;
}

TEST(RemoteServer, ARunStreamsItsRowsAndStopsWhenItsClientVanishesIfTheBenchSaysSo) {
    // With true the bench stops a run whose client is lost. The lock's clock stands still in this
    // test, so the lease cannot be what ends the run.
    RemoteBench bench(true);
    RecordLines record(bench);
    const fw::CommandConfirmation confirmation = LongUvRun(bench, 60);
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    EXPECT_EQ(bench.owner.texts.Text(ControlId::Cycles), QStringLiteral("1"));
    {
        grpc::ClientContext context;
        auto rows = seq->Run_Intermediate(&context, confirmation.commandexecutionuuid());
        seqpb::Run_IntermediateResponses row;
        // Waits for the first row line, which shows that the run has begun and that the stream to
        // be cut is really open.
        ASSERT_TRUE(rows->Read(&row));
        // The record's own row line, as the run record wrote it.
        EXPECT_NE(row.row().value().find("\"event\":\"row\""), std::string::npos)
            << row.row().value();
        EXPECT_NE(row.row().value().find("\"kind\":\"UV\""), std::string::npos);
        EXPECT_TRUE(bench.LampUntil("S1\r").endsWith("S1\r"));
        // The client goes away mid-run: ZELK_REMOTE_LOST=stop ends the run, and the run's
        // own end closes the shutter.
        context.TryCancel();
    }
    EXPECT_TRUE(bench.LampUntil("S0\r").endsWith("S0\r"));
    const seqpb::Run_Responses result = RunResult(bench, confirmation);
    EXPECT_EQ(result.end().value(), "stopped by a fault");
    // The length of a UUID written with its hyphens.
    EXPECT_EQ(result.runid().value().size(), 36u);
    const std::string faults = record.FaultsToEnd();
    // The reason tells this loss from a lapsed lease, since both end the run with the same text.
    EXPECT_NE(faults.find("remote client lost: its streams ended\n"), std::string::npos) << faults;
}

TEST(RemoteServer, ARunWhoseClientsLeaseLapsesStopsWhenTheBenchSaysSo) {
    RemoteBench bench(true);
    RecordLines record(bench);
    // A lease of 5 s, which moving the clock by 5000 ms below uses up exactly.
    const fw::CommandConfirmation confirmation = LongUvRun(bench, 5);
    EXPECT_TRUE(bench.LampUntil("S1\r").endsWith("S1\r"));
    // The scheduler crashed without a stream open: its lease runs out on the lock's clock.
    bench.lockClockMs += 5000;
    // The client makes no call between the lapse and this point, so the server has to notice by
    // itself that the lease is over.
    EXPECT_TRUE(bench.LampUntil("S0\r").endsWith("S0\r"));
    EXPECT_EQ(RunResult(bench, confirmation).end().value(), "stopped by a fault");
    const std::string faults = record.FaultsToEnd();
    EXPECT_NE(faults.find("remote client lost: its lease lapsed\n"), std::string::npos) << faults;
}

TEST(RemoteServer, LocalControlTakenDuringARunIsALineOfThatRun) {
    RemoteBench bench;
    RecordLines record(bench);
    const fw::CommandConfirmation confirmation = LongUvRun(bench, 60);
    EXPECT_TRUE(bench.LampUntil("S1\r").endsWith("S1\r"));
    bench.server->SetLocalControl(true);
    // The run's client cannot stop it now; the operator's stop can.
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    grpc::ClientContext context;
    RemoteBench::Carry(context, "mine");
    seqpb::Stop_Responses stopped;
    // The identifier is the holder's, so without local control this stop would be accepted, as in
    // the next test.
    EXPECT_EQ(Decoded(seq->Stop(&context, seqpb::Stop_Parameters(), &stopped))
                  .definedexecutionerror()
                  .erroridentifier(),
              "org.zelklite/bench/SequenceRunner/v1/DefinedExecutionError/LocalControl");
    // This stop goes straight to the hub and not through the server, so local control does not
    // stand in its way.
    bench.hub.Call([](CBenchHub& h) { h.StopRemoteRun(); });
    const std::string runId = RunResult(bench, confirmation).runid().value();
    std::optional<QJsonObject> line;
    // Passes over the run's other lines until the one about local control. If the stream ends
    // first, line is left empty and the check below fails instead of reading from nothing.
    while ((line = record.Next()) && line->value("action").toString() != u"local control") {
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->value("value").toString().toStdString(), "on");
    // The line carries the run's id, so a reader of the record can see that the operator took over
    // during this run and not between runs.
    EXPECT_EQ(line->value("run").toString().toStdString(), runId);
}

TEST(RemoteServer, ARemoteStopEndsTheRunAndItsOwnEndClosesTheShutter) {
    RemoteBench bench;
    const fw::CommandConfirmation confirmation = LongUvRun(bench, 60);
    EXPECT_TRUE(bench.LampUntil("S1\r").endsWith("S1\r"));
    // The stop as the operator's: the run ends, and its own end closes the shutter.
    auto seq = seqpb::SequenceRunner::NewStub(bench.channel);
    grpc::ClientContext context;
    RemoteBench::Carry(context, "mine");
    seqpb::Stop_Responses stopped;
    ASSERT_TRUE(seq->Stop(&context, seqpb::Stop_Parameters(), &stopped).ok());
    EXPECT_TRUE(bench.LampUntil("S0\r").endsWith("S0\r"));
    // A stop asked for by the client ends the run with the operator's text, not as the fault
    // recorded when a client is lost.
    EXPECT_EQ(RunResult(bench, confirmation).end().value(), "stopped by the operator");
}

TEST(RemoteServer, ItsStopEndsEveryStreamBeforeTheBenchGoesDown) {
    RemoteBench bench;
    auto record = recordpb::RunRecord::NewStub(bench.channel);
    auto lock = lockpb::LockController::NewStub(bench.channel);
    // Two streams are open at the same time, and each needs a context of its own that lives as
    // long as the stream.
    grpc::ClientContext linesContext;
    grpc::ClientContext lockedContext;
    auto lines =
        record->Subscribe_RecordLines(&linesContext, recordpb::Subscribe_RecordLines_Parameters());
    auto locked = lock->Subscribe_IsLocked(&lockedContext, lockpb::Subscribe_IsLocked_Parameters());
    recordpb::Subscribe_RecordLines_Responses line;
    ASSERT_TRUE(lines->Read(&line));
    // The first line tells that the subscription stands, so the exposure made after it cannot be
    // missed.
    EXPECT_EQ(line.recordlines().value(), "{\"event\":\"subscribed\"}");
    lockpb::Subscribe_IsLocked_Responses state;
    ASSERT_TRUE(locked->Read(&state));
    // The present state comes at once, without waiting for a change.
    EXPECT_FALSE(state.islocked().value());
    // A lock taken is sent at once; the record's lines of an exposure too.
    ASSERT_TRUE(bench.Lock("mine").ok());
    ASSERT_TRUE(locked->Read(&state));
    EXPECT_TRUE(state.islocked().value());
    ASSERT_TRUE(bench.Expose(10, "mine").ok());
    bool shutterLine = false;
    // Other lines may come first; the loop ends with the one that names the remote command as the
    // cause.
    while (!shutterLine && lines->Read(&line)) {
        shutterLine =
            line.recordlines().value().find("\"cause\":\"remote Expose\"") != std::string::npos;
    }
    EXPECT_TRUE(shutterLine);
    // Stopped with both streams still open and neither cancelled by the client, so it is the
    // server that has to end them.
    bench.server->Stop();
    // Lines already on their way are read off until Read returns false. A stream left open by Stop
    // would keep the test waiting here.
    while (lines->Read(&line)) {
    }
    while (locked->Read(&state)) {
    }
    EXPECT_EQ(bench.server->StatusText(), QStringLiteral("Remote: off"));
}

}  // namespace
