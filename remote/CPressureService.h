/*
 * Declares the gRPC service for the pressure setpoint and its three streamed values, on top of the
 * generated synchronous Service; CRemoteBench carries out the command and holds the published
 * state.
 */
#pragma once

#include "Pressure.grpc.pb.h"

class CRemoteBench;

// The pressure controller's feature: its setpoint and readings.
namespace presspb = sila2::org::zelklite::bench::pressure::v1;

class CPressureService : public sila2::org::zelklite::bench::pressure::v1::Pressure::Service {
public:
    explicit CPressureService(CRemoteBench& bench) : bench(bench) {}

    // OK means that the bench was handed the setpoint, not that the pressure has got there; a
    // client follows that on the subscriptions.
    grpc::Status SetPressure(grpc::ServerContext* context,
                             const presspb::SetPressure_Parameters* request,
                             presspb::SetPressure_Responses* response) override;
    grpc::Status Subscribe_Input(
        grpc::ServerContext* context, const presspb::Subscribe_Input_Parameters* request,
        grpc::ServerWriter<presspb::Subscribe_Input_Responses>* writer) override;
    grpc::Status Subscribe_Output(
        grpc::ServerContext* context, const presspb::Subscribe_Output_Parameters* request,
        grpc::ServerWriter<presspb::Subscribe_Output_Responses>* writer) override;
    grpc::Status Subscribe_Desired(
        grpc::ServerContext* context, const presspb::Subscribe_Desired_Parameters* request,
        grpc::ServerWriter<presspb::Subscribe_Desired_Responses>* writer) override;

private:
    // Not owned: it must outlive the service.
    CRemoteBench& bench;
};
