/*
 * Declares the gRPC service through which a remote client loads, runs, stops and follows a
 * sequence. Run answers with a confirmation, and the execution UUID it carries is what the client
 * then passes to Run_Info, Run_Intermediate and Run_Result. The Subscribe methods take no UUID,
 * since their requests name no single run. The service holds no state of its own beyond a
 * reference to the bench.
 */
#pragma once

#include "SequenceRunner.grpc.pb.h"

// A forward declaration is enough because the class holds only a reference; code that calls into
// the bench needs the full type.
class CRemoteBench;

// The sequence runner's feature: LOAD from text or a file on the bench, the run as an
// observable command streaming its executed rows, the stop, and where the run is.
namespace seqpb = sila2::org::zelklite::bench::sequencerunner::v1;

class CSequenceRunnerService
    : public sila2::org::zelklite::bench::sequencerunner::v1::SequenceRunner::Service {
public:
    // The bench must outlive the service, which neither copies nor owns it.
    explicit CSequenceRunnerService(CRemoteBench& bench) : bench(bench) {}

    using Uuid = sila2::org::silastandard::CommandExecutionUUID;
    grpc::Status LoadSequence(grpc::ServerContext* context,
                              const seqpb::LoadSequence_Parameters* request,
                              seqpb::LoadSequence_Responses* response) override;
    grpc::Status Run(grpc::ServerContext* context, const seqpb::Run_Parameters* request,
                     sila2::org::silastandard::CommandConfirmation* response) override;
    // The writer makes this a server stream: one request, then as many messages as the handler
    // writes before it returns.
    grpc::Status Run_Info(
        grpc::ServerContext* context, const Uuid* request,
        grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>* writer) override;
    grpc::Status Run_Intermediate(
        grpc::ServerContext* context, const Uuid* request,
        grpc::ServerWriter<seqpb::Run_IntermediateResponses>* writer) override;
    grpc::Status Run_Result(grpc::ServerContext* context, const Uuid* request,
                            seqpb::Run_Responses* response) override;
    grpc::Status Stop(grpc::ServerContext* context, const seqpb::Stop_Parameters* request,
                      seqpb::Stop_Responses* response) override;
    grpc::Status Subscribe_Running(
        grpc::ServerContext* context, const seqpb::Subscribe_Running_Parameters* request,
        grpc::ServerWriter<seqpb::Subscribe_Running_Responses>* writer) override;
    grpc::Status Subscribe_CurrentRow(
        grpc::ServerContext* context, const seqpb::Subscribe_CurrentRow_Parameters* request,
        grpc::ServerWriter<seqpb::Subscribe_CurrentRow_Responses>* writer) override;
    grpc::Status Subscribe_Cycle(
        grpc::ServerContext* context, const seqpb::Subscribe_Cycle_Parameters* request,
        grpc::ServerWriter<seqpb::Subscribe_Cycle_Responses>* writer) override;

private:
    CRemoteBench& bench;
};
