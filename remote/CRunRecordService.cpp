/*
 * Streams the run's id and its record lines to remote clients. The id is served from the published
 * snapshot, while each line subscription has its own reader and lasts until the client cancels, a
 * write fails or the reader closes.
 */
#include "remote/CRunRecordService.h"

#include "remote/CRemoteBench.h"
#include "remote/RemoteStreams.h"

grpc::Status CRunRecordService::Subscribe_RunId(
    grpc::ServerContext* context, const recordpb::Subscribe_RunId_Parameters*,
    grpc::ServerWriter<recordpb::Subscribe_RunId_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::runId,
        [](auto& r, const QString& v) { r.mutable_runid()->set_value(v.toStdString()); });
}

grpc::Status CRunRecordService::Subscribe_RecordLines(
    grpc::ServerContext* context, const recordpb::Subscribe_RecordLines_Parameters*,
    grpc::ServerWriter<recordpb::Subscribe_RecordLines_Responses>* writer) {
    // Subscribing comes before the ready message; the other way round, a line written between the
    // two would be lost despite the promise.
    const std::shared_ptr<CRemoteLines::Reader> reader = bench.Lines().Subscribe();
    // The stream's first message says the subscription stands, so a client knows that
    // every line from then on reaches it.
    recordpb::Subscribe_RecordLines_Responses ready;
    ready.mutable_recordlines()->set_value("{\"event\":\"subscribed\"}");
    if (!writer->Write(ready)) {
        return grpc::Status::OK;
    }
    while (!context->IsCancelled() && !reader->Closed()) {
        CRemoteLines::Line line;
        // No line within this wait is normal; going round again lets the loop notice a cancelled
        // client or a closed reader.
        if (!reader->Next(&line, RemoteStreams::kLook)) {
            continue;
        }
        recordpb::Subscribe_RecordLines_Responses response;
        response.mutable_recordlines()->set_value(std::move(line.text));
        if (!writer->Write(response)) {
            break;
        }
    }
    return grpc::Status::OK;
}
