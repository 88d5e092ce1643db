/*
 * Lets remote clients take and give back the bench's lock, watch whether it is held, and ask which
 * commands need it. A lock request is checked for its ranges and for local control, then handed to
 * the CRemoteLock that the bench holds; the lock's answer goes back as a SiLA error or OK. A
 * client locks first and then sends the same identifier as metadata with its commands, where
 * CRemoteBench::Admit compares it. The service keeps no lock state of its own.
 */
#include "remote/CLockControllerService.h"

#include "remote/CRemoteBench.h"
#include "remote/RemoteStreams.h"

namespace {
constexpr const char* kFeature = "LockController";
// A lease of a day at most: a lock is for a working session, not for ever.
constexpr std::int64_t kLongestLease = 24 * 3600;
}  // namespace

// Each pair becomes a full identifier: {"UvLamp", "Expose"} gives FeatureId("UvLamp") +
// "/Command/Expose". The list only informs clients. CRemoteBench::Admit does the refusing and does
// not read it, so a command that gains or loses that check needs its row changed here too.
std::vector<std::string> CLockControllerService::AffectedCalls() {
    static const char* const kCalls[][2] = {
        {"UvLamp", "Expose"},        {"UvLamp", "CloseShutter"},
        {"UvLamp", "SetIntensity"},  {"UvLamp", "SetLampOn"},
        {"Valves", "SetValves"},     {"Valves", "SetPort"},
        {"Pressure", "SetPressure"}, {"SequenceRunner", "LoadSequence"},
        {"SequenceRunner", "Run"},   {"SequenceRunner", "Stop"},
    };
    std::vector<std::string> calls;
    for (const auto& [feature, command] : kCalls) {
        calls.push_back(SilaErrors::FeatureId(feature) + "/Command/" + command);
    }
    return calls;
}

grpc::Status CLockControllerService::LockServer(grpc::ServerContext* context,
                                                const lockpb::LockServer_Parameters* request,
                                                lockpb::LockServer_Responses*) {
    const std::string& id = request->lockidentifier().value();
    const std::int64_t timeout = request->timeout().value();
    if (id.empty() || id.size() > 256) {
        return SilaErrors::Validation(
            SilaErrors::ParameterId(kFeature, "LockServer", "LockIdentifier"),
            "The lock identifier is 1 to 256 characters.");
    }
    // Both bounds are allowed: 1 s and 86400 s pass. The message repeats kLongestLease as a
    // number, so the two change together.
    if (timeout < 1 || timeout > kLongestLease) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "LockServer", "Timeout"),
                                      "Timeout must be 1 to 86400 s.");
    }
    // No new lock is given while the operator has local control. UnlockServer makes no such test,
    // so a holder can still let go then.
    if (bench.LocalControl()) {
        return SilaErrors::Undefined("The bench is in local control");
    }
    // Any result but Ok reaches the client as ServerAlreadyLocked.
    if (bench.Lock().Lock(id, std::chrono::seconds(timeout), context->peer()) !=
        CRemoteLock::Result::Ok) {
        return SilaErrors::Defined(SilaErrors::ErrorId(kFeature, "ServerAlreadyLocked"),
                                   "Another client holds the bench's lock.");
    }
    return grpc::Status::OK;
}

grpc::Status CLockControllerService::UnlockServer(grpc::ServerContext*,
                                                  const lockpb::UnlockServer_Parameters* request,
                                                  lockpb::UnlockServer_Responses*) {
    switch (bench.Lock().Unlock(request->lockidentifier().value())) {
        case CRemoteLock::Result::Ok:
            return grpc::Status::OK;
        case CRemoteLock::Result::NotLocked:
            return SilaErrors::Defined(SilaErrors::ErrorId(kFeature, "ServerNotLocked"),
                                       "The bench is not locked.");
        // Takes whatever is neither Ok nor NotLocked.
        default:
            return SilaErrors::Defined(SilaErrors::ErrorId(kFeature, "InvalidLockIdentifier"),
                                       "The lock is held with another identifier.");
    }
}

grpc::Status CLockControllerService::Subscribe_IsLocked(
    grpc::ServerContext* context, const lockpb::Subscribe_IsLocked_Parameters*,
    grpc::ServerWriter<lockpb::Subscribe_IsLocked_Responses>* writer) {
    CRemoteLock& lock = bench.Lock();
    // The lock's change callback, set in CRemoteBench's constructor, touches bench.State(), which
    // ties this stream to the lock's changes.
    return RemoteStreams::OnChange<lockpb::Subscribe_IsLocked_Responses, bool>(
        context, writer, bench.State(), [&] { return lock.IsLocked(); },
        [](auto& r, const bool& v) { r.mutable_islocked()->set_value(v); });
}

grpc::Status CLockControllerService::Get_FCPAffectedByMetadata_LockIdentifier(
    grpc::ServerContext*, const lockpb::Get_FCPAffectedByMetadata_LockIdentifier_Parameters*,
    lockpb::Get_FCPAffectedByMetadata_LockIdentifier_Responses* response) {
    for (const std::string& call : AffectedCalls()) {
        response->add_affectedcalls()->set_value(call);
    }
    return grpc::Status::OK;
}
