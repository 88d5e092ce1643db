#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/sync_stream.h>

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "SiLAFramework.pb.h"
#include "remote/CRemoteBench.h"
#include "remote/CRemoteState.h"
#include "remote/SilaErrors.h"

// The streams every feature serves the same way: an observable property sent at once and
// again on each change, and an observable command's _Info, _Intermediate and _Result.
namespace RemoteStreams {

// How long a stream waits between looks at its client: one that went away is noticed
// within this, and so is the server's end.
inline constexpr std::chrono::milliseconds kLook{100};
// Why a run lost its client when the last stream that watched it went: the record's words.
inline const QString kStreamsEnded = QStringLiteral("its streams ended");

template <typename Response, typename Value>
grpc::Status OnChange(grpc::ServerContext* context, grpc::ServerWriter<Response>* writer,
                      CRemoteState& state, const std::function<Value()>& read,
                      const std::function<void(Response&, const Value&)>& fill) {
    while (!state.Read().started && !context->IsCancelled() && !state.Stopped()) {
        state.Wait(state.Version(), kLook);
    }
    std::optional<Value> sent;
    while (!context->IsCancelled() && !state.Stopped()) {
        const std::uint64_t seen = state.Version();
        const Value now = read();
        if (!sent || !(*sent == now)) {
            Response response;
            fill(response, now);
            if (!writer->Write(response)) {
                break;
            }
            sent = now;
        }
        state.Wait(seen, kLook);
    }
    return grpc::Status::OK;
}

// An observable property that is a field of the state the bench publishes.
template <typename Response, typename Field, typename Set>
grpc::Status Property(CRemoteBench& bench, grpc::ServerContext* context,
                      grpc::ServerWriter<Response>* writer, Field CRemoteState::Snapshot::*field,
                      Set set) {
    CRemoteState& state = bench.State();
    return OnChange<Response, Field>(
        context, writer, state, [&] { return state.Read().*field; },
        [&](Response& r, const Field& v) { set(r, v); });
}

// The execution a _Info, _Intermediate or _Result call names, or the framework's error.
grpc::Status Find(CRemoteBench& bench, const sila2::org::silastandard::CommandExecutionUUID& id,
                  std::shared_ptr<CRemoteExecution>* execution);

grpc::Status Info(CRemoteBench& bench, grpc::ServerContext* context,
                  const sila2::org::silastandard::CommandExecutionUUID& id,
                  grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>* writer,
                  bool watches);

template <typename Response>
grpc::Status Intermediate(CRemoteBench& bench, grpc::ServerContext* context,
                          const sila2::org::silastandard::CommandExecutionUUID& id,
                          grpc::ServerWriter<Response>* writer) {
    std::shared_ptr<CRemoteExecution> execution;
    if (const grpc::Status found = Find(bench, id, &execution); !found.ok()) {
        return found;
    }
    execution->Watch();
    std::size_t next = 0;
    bool vanished = false;
    for (;;) {
        const CRemoteExecution::View view = execution->Look();
        for (const std::string& bytes : execution->IntermediatesFrom(next)) {
            Response response;
            response.ParseFromString(bytes);
            if (!writer->Write(response)) {
                vanished = true;
                break;
            }
            ++next;
        }
        if (vanished || context->IsCancelled()) {
            vanished = true;
            break;
        }
        if (view.status == CRemoteExecution::Status::Succeeded ||
            view.status == CRemoteExecution::Status::Failed) {
            if (next >= execution->IntermediatesFrom(0).size()) {
                break;
            }
            continue;
        }
        execution->Wait(view.version, kLook);
    }
    if (execution->Unwatch(vanished)) {
        bench.RunLostItsClient(kStreamsEnded);
    }
    return grpc::Status::OK;
}

template <typename Response>
grpc::Status Result(CRemoteBench& bench, const sila2::org::silastandard::CommandExecutionUUID& id,
                    Response* response) {
    std::shared_ptr<CRemoteExecution> execution;
    if (const grpc::Status found = Find(bench, id, &execution); !found.ok()) {
        return found;
    }
    std::string bytes;
    const grpc::Status status = execution->Result(&bytes);
    if (status.ok()) {
        response->ParseFromString(bytes);
    }
    return status;
}

}  // namespace RemoteStreams
