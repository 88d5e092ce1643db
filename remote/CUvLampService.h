/*
 * Declares the lamp's gRPC service in three groups: one long-running command, commands that finish
 * within their call, and streams of single state values. Expose hands out a UUID that ties its
 * _Info and _Result calls to the same exposure; the other methods stand alone. All of them work
 * through one shared bench reference.
 */
#pragma once

#include <functional>

#include "UvLamp.grpc.pb.h"

// Forward declarations keep the hub and bench headers out of files that only need this service's
// type.
class CBenchHub;
class CRemoteBench;

// The UV lamp's feature: exposures of a duration the bench times itself, the shutter's
// close, intensity and lamp switch, and the panel's state as observable properties.
namespace uvpb = sila2::org::zelklite::bench::uvlamp::v1;

class CUvLampService : public sila2::org::zelklite::bench::uvlamp::v1::UvLamp::Service {
public:
    // Stores the reference only, so the bench has to be there until the last call on the service
    // has ended.
    explicit CUvLampService(CRemoteBench& bench) : bench(bench) {}

    using Uuid = sila2::org::silastandard::CommandExecutionUUID;
    using Info = sila2::org::silastandard::ExecutionInfo;
    // An OK status means the exposure was started, not that it has finished; the outcome comes
    // through Expose_Result.
    grpc::Status Expose(grpc::ServerContext* context, const uvpb::Expose_Parameters* request,
                        sila2::org::silastandard::CommandConfirmation* response) override;
    // Stays open until the exposure ends or the client leaves, and holds its call for that long.
    grpc::Status Expose_Info(grpc::ServerContext* context, const Uuid* request,
                             grpc::ServerWriter<Info>* writer) override;
    grpc::Status Expose_Result(grpc::ServerContext* context, const Uuid* request,
                               uvpb::Expose_Responses* response) override;
    grpc::Status CloseShutter(grpc::ServerContext* context,
                              const uvpb::CloseShutter_Parameters* request,
                              uvpb::CloseShutter_Responses* response) override;
    // Works only for a lamp with fixed levels; other lamps get the IntensityNotSettable error.
    grpc::Status SetIntensity(grpc::ServerContext* context,
                              const uvpb::SetIntensity_Parameters* request,
                              uvpb::SetIntensity_Responses* response) override;
    // Asking for the state the lamp is already in succeeds and switches nothing.
    grpc::Status SetLampOn(grpc::ServerContext* context, const uvpb::SetLampOn_Parameters* request,
                           uvpb::SetLampOn_Responses* response) override;
    // The Subscribe streams have no natural end: each runs until its client cancels, a write fails
    // or the published state is stopped.
    grpc::Status Subscribe_LampModel(
        grpc::ServerContext* context, const uvpb::Subscribe_LampModel_Parameters* request,
        grpc::ServerWriter<uvpb::Subscribe_LampModel_Responses>* writer) override;
    grpc::Status Subscribe_LampOn(
        grpc::ServerContext* context, const uvpb::Subscribe_LampOn_Parameters* request,
        grpc::ServerWriter<uvpb::Subscribe_LampOn_Responses>* writer) override;
    grpc::Status Subscribe_ShutterOpen(
        grpc::ServerContext* context, const uvpb::Subscribe_ShutterOpen_Parameters* request,
        grpc::ServerWriter<uvpb::Subscribe_ShutterOpen_Responses>* writer) override;
    grpc::Status Subscribe_Intensity(
        grpc::ServerContext* context, const uvpb::Subscribe_Intensity_Parameters* request,
        grpc::ServerWriter<uvpb::Subscribe_Intensity_Responses>* writer) override;
    grpc::Status Subscribe_ExposureTime(
        grpc::ServerContext* context, const uvpb::Subscribe_ExposureTime_Parameters* request,
        grpc::ServerWriter<uvpb::Subscribe_ExposureTime_Responses>* writer) override;

private:
    CRemoteBench& bench;
};
