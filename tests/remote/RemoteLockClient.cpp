// A second client of the bench, in C++ on the generated stubs, while another client holds
// the lock: a lab's scheduler that did not get the bench. It tries the lock and the shutter
// and prints, one line a call, what the bench answered:
//   IsLocked true|false
//   LockServer ok|<error>
//   Expose ok|<error>
//   CloseShutter ok|<error>
// where <error> is the SiLA error's own identifier (its last part: "ServerAlreadyLocked"),
// the framework error's type, or the gRPC status. RemoteSafetyTest.py runs it.
//
//   remote_lock_client ADDRESS TOKEN CERTIFICATE [TARGET-NAME]
#include <grpcpp/grpcpp.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <memory>
#include <string>

#include "LockController.grpc.pb.h"
#include "SiLAFramework.pb.h"
#include "UvLamp.grpc.pb.h"

namespace {

namespace sila = sila2::org::silastandard;
namespace lock = sila2::org::silastandard::core::lockcontroller::v2;
namespace lamp = sila2::org::zelklite::bench::uvlamp::v1;

constexpr char kLockKey[] =
    "sila-org.silastandard-core-lockcontroller-v2-metadata-lockidentifier-bin";
// The lock this client would hold: never the bench's.
constexpr char kOwnLock[] = "a-scheduler-that-did-not-get-the-bench";

std::string Answer(const grpc::Status& status) {
    if (status.ok()) {
        return "ok";
    }
    if (status.error_code() != grpc::StatusCode::ABORTED) {
        return "status-" + std::to_string(int(status.error_code()));
    }
    sila::SiLAError error;
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromStdString(status.error_message()));
    if (!error.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        return "undecodable";
    }
    std::string id;
    switch (error.error_case()) {
        case sila::SiLAError::kDefinedExecutionError:
            id = error.definedexecutionerror().erroridentifier();
            return id.substr(id.rfind('/') + 1);
        case sila::SiLAError::kFrameworkError:
            return sila::FrameworkError::ErrorType_Name(error.frameworkerror().errortype());
        case sila::SiLAError::kValidationError:
            return "ValidationError";
        default:
            return "UndefinedExecutionError";
    }
}

void WithOwnLock(grpc::ClientContext& context) {
    lock::Metadata_LockIdentifier metadata;
    metadata.mutable_lockidentifier()->set_value(kOwnLock);
    context.AddMetadata(kLockKey, metadata.SerializeAsString());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s ADDRESS TOKEN CERTIFICATE [TARGET-NAME]\n", argv[0]);
        return 2;
    }
    QFile certificate(QString::fromLocal8Bit(argv[3]));
    if (!certificate.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot read\n", argv[3]);
        return 2;
    }
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = certificate.readAll().toStdString();
    grpc::ChannelArguments arguments;
    if (argc == 5) {
        arguments.SetSslTargetNameOverride(argv[4]);
    }
    const auto channel = grpc::CreateCustomChannel(
        argv[1],
        grpc::CompositeChannelCredentials(grpc::SslCredentials(tls),
                                          grpc::AccessTokenCredentials(argv[2])),
        arguments);
    const auto locks = lock::LockController::NewStub(channel);
    const auto uv = lamp::UvLamp::NewStub(channel);

    {
        grpc::ClientContext context;
        auto reader = locks->Subscribe_IsLocked(&context, lock::Subscribe_IsLocked_Parameters());
        lock::Subscribe_IsLocked_Responses first;
        const bool got = reader->Read(&first);
        context.TryCancel();
        reader->Finish().ok();
        std::printf("IsLocked %s\n", !got ? "none" : first.islocked().value() ? "true" : "false");
    }
    {
        grpc::ClientContext context;
        lock::LockServer_Parameters request;
        request.mutable_lockidentifier()->set_value(kOwnLock);
        request.mutable_timeout()->set_value(60);
        lock::LockServer_Responses reply;
        std::printf("LockServer %s\n",
                    Answer(locks->LockServer(&context, request, &reply)).c_str());
    }
    {
        grpc::ClientContext context;
        WithOwnLock(context);
        lamp::Expose_Parameters request;
        request.mutable_durationms()->set_value(5000);
        sila::CommandConfirmation reply;
        std::printf("Expose %s\n", Answer(uv->Expose(&context, request, &reply)).c_str());
    }
    {
        grpc::ClientContext context;
        WithOwnLock(context);
        lamp::CloseShutter_Responses reply;
        std::printf(
            "CloseShutter %s\n",
            Answer(uv->CloseShutter(&context, lamp::CloseShutter_Parameters(), &reply)).c_str());
    }
    return 0;
}
