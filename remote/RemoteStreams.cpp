/*
 * Implements the parts of the shared stream code that do not depend on a response type: finding an
 * execution by its UUID and streaming its status. Info sends a message for each new version it
 * sees until the execution ends or the client goes. If the stream counts as a watcher, it signs
 * off at the end and may tell the bench that the run has lost its client.
 */
#include "remote/RemoteStreams.h"

namespace RemoteStreams {

namespace {

// Splits whole seconds from the rest: 1500 ms becomes 1 second and 500000000 nanoseconds.
void DurationOf(std::chrono::milliseconds ms, sila2::org::silastandard::Duration* out) {
    out->set_seconds(ms.count() / 1000);
    out->set_nanos(static_cast<int>((ms.count() % 1000) * 1000000));
}

}  // namespace

// On failure the pointer is left null, so callers must test the status first. The shared pointer
// keeps the execution alive while a stream uses it.
grpc::Status Find(CRemoteBench& bench, const sila2::org::silastandard::CommandExecutionUUID& id,
                  std::shared_ptr<CRemoteExecution>* execution) {
    *execution = bench.Execution(id.value());
    if (!*execution) {
        return SilaErrors::FrameworkError(SilaErrors::Framework::InvalidCommandExecutionUuid,
                                          "No command execution has this UUID.");
    }
    return grpc::Status::OK;
}

grpc::Status Info(CRemoteBench& bench, grpc::ServerContext* context,
                  const sila2::org::silastandard::CommandExecutionUUID& id,
                  grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>* writer,
                  bool watches) {
    std::shared_ptr<CRemoteExecution> execution;
    if (const grpc::Status found = Find(bench, id, &execution); !found.ok()) {
        return found;
    }
    using Info = sila2::org::silastandard::ExecutionInfo;
    if (watches) {
        execution->Watch();
    }
    bool vanished = false;
    std::optional<std::uint64_t> sent;
    // From here on, leave the loop with break and not return, or Unwatch would be skipped.
    for (;;) {
        const CRemoteExecution::View view = execution->Look();
        // Nothing has been sent on the first pass, so the client gets the present status at once.
        if (!sent || *sent != view.version) {
            Info info;
            switch (view.status) {
                case CRemoteExecution::Status::Waiting:
                    info.set_commandstatus(Info::waiting);
                    break;
                case CRemoteExecution::Status::Running:
                    info.set_commandstatus(Info::running);
                    break;
                case CRemoteExecution::Status::Succeeded:
                    info.set_commandstatus(Info::finishedSuccessfully);
                    break;
                case CRemoteExecution::Status::Failed:
                    info.set_commandstatus(Info::finishedWithError);
                    break;
            }
            info.mutable_progressinfo()->set_value(view.progress);
            DurationOf(view.remaining, info.mutable_estimatedremainingtime());
            if (!writer->Write(info)) {
                vanished = true;
                break;
            }
            sent = view.version;
        }
        // Tested after the write, so the final status is sent before the stream closes, and before
        // the cancel check, so a finished execution is not taken for an abandoned one.
        if (view.status == CRemoteExecution::Status::Succeeded ||
            view.status == CRemoteExecution::Status::Failed) {
            break;
        }
        if (context->IsCancelled()) {
            vanished = true;
            break;
        }
        execution->Wait(view.version, kLook);
    }
    // Unwatch runs only if Watch did, which keeps the two in balance.
    if (watches && execution->Unwatch(vanished)) {
        bench.RunLostItsClient(kStreamsEnded);
    }
    return grpc::Status::OK;
}

}  // namespace RemoteStreams
