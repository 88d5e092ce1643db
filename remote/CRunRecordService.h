/*
 * Declares the gRPC service through which clients follow the run record, as two server streams
 * answered from the shared bench.
 */
#pragma once

#include "RunRecord.grpc.pb.h"

class CRemoteBench;

// The run record's feature: the session under way and each line as written.
namespace recordpb = sila2::org::zelklite::bench::runrecord::v1;

class CRunRecordService : public sila2::org::zelklite::bench::runrecord::v1::RunRecord::Service {
public:
    explicit CRunRecordService(CRemoteBench& bench) : bench(bench) {}

    grpc::Status Subscribe_RunId(
        grpc::ServerContext* context, const recordpb::Subscribe_RunId_Parameters* request,
        grpc::ServerWriter<recordpb::Subscribe_RunId_Responses>* writer) override;
    // Returns only when the subscription ends, so each subscriber occupies a server thread for
    // that long.
    grpc::Status Subscribe_RecordLines(
        grpc::ServerContext* context, const recordpb::Subscribe_RecordLines_Parameters* request,
        grpc::ServerWriter<recordpb::Subscribe_RecordLines_Responses>* writer) override;

private:
    // Not owned: the bench must outlive the service.
    CRemoteBench& bench;
};
