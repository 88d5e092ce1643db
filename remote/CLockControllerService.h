/*
 * Declares the gRPC service through which clients lock and unlock the bench and learn which calls
 * need the lock; its handlers override the generated synchronous Service and work on the bench's
 * CRemoteLock.
 */
#pragma once

#include "LockController.grpc.pb.h"

class CRemoteBench;

// The lock's feature: LockServer, UnlockServer, IsLocked and the calls the lock guards.
namespace lockpb = sila2::org::silastandard::core::lockcontroller::v2;

// gRPC may run these handlers on several threads at once, so the class holds nothing but a
// reference; the lock's state stays with CRemoteBench.
class CLockControllerService
    : public sila2::org::silastandard::core::lockcontroller::v2::LockController::Service {
public:
    explicit CLockControllerService(CRemoteBench& bench) : bench(bench) {}

    // The fully qualified identifiers of every call that needs the lock.
    static std::vector<std::string> AffectedCalls();

    grpc::Status LockServer(grpc::ServerContext* context,
                            const lockpb::LockServer_Parameters* request,
                            lockpb::LockServer_Responses* response) override;
    grpc::Status UnlockServer(grpc::ServerContext* context,
                              const lockpb::UnlockServer_Parameters* request,
                              lockpb::UnlockServer_Responses* response) override;
    grpc::Status Subscribe_IsLocked(
        grpc::ServerContext* context, const lockpb::Subscribe_IsLocked_Parameters* request,
        grpc::ServerWriter<lockpb::Subscribe_IsLocked_Responses>* writer) override;
    grpc::Status Get_FCPAffectedByMetadata_LockIdentifier(
        grpc::ServerContext* context,
        const lockpb::Get_FCPAffectedByMetadata_LockIdentifier_Parameters* request,
        lockpb::Get_FCPAffectedByMetadata_LockIdentifier_Responses* response) override;

private:
    // Not owned: the bench must outlive the service and any stream still open on it.
    CRemoteBench& bench;
};
