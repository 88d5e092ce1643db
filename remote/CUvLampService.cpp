/*
 * Carries remote calls to the UV lamp and streams the lamp's state back. Commands check their
 * arguments here and then go through the bench, which is handed a small function to apply to the
 * hub. Expose differs: it starts an execution and returns its UUID, which Expose_Info and
 * Expose_Result use to find it again. The Subscribe methods read the snapshot the bench publishes
 * and do not ask the lamp.
 */
#include "remote/CUvLampService.h"

#include "hub/CBenchHub.h"
#include "remote/CRemoteBench.h"
#include "remote/RemoteStreams.h"

namespace {
constexpr const char* kFeature = "UvLamp";
}

// Starts an exposure and returns without waiting for it to end. Admission comes first, so a caller
// the bench turns away gets that status and not a remark on its argument.
grpc::Status CUvLampService::Expose(grpc::ServerContext* context,
                                    const uvpb::Expose_Parameters* request,
                                    sila2::org::silastandard::CommandConfirmation* response) {
    if (const grpc::Status admitted = bench.Admit(context, kFeature); !admitted.ok()) {
        return admitted;
    }
    // The limit comes from the published state on each call, so it is not a constant of this
    // service.
    const qint64 longest = bench.State().Read().longestExposureMs;
    const std::int64_t ms = request->durationms().value();
    // Both ends are allowed: with a longest exposure of 60000, the values 1 and 60000 pass while 0
    // and 60001 are refused. With a longest exposure of 0 no duration passes.
    if (ms < 1 || ms > longest) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "Expose", "DurationMs"),
                                      "DurationMs " + std::to_string(ms) +
                                          " is outside the lamp's range of 1 to " +
                                          std::to_string(longest) + " ms.");
    }
    std::string uuid;
    // On failure the bench's status goes back unchanged and the response gets no UUID, so the
    // client has no execution to follow.
    if (const grpc::Status started = bench.StartExpose(std::chrono::milliseconds(ms), &uuid);
        !started.ok()) {
        return started;
    }
    response->mutable_commandexecutionuuid()->set_value(uuid);
    return grpc::Status::OK;
}

// Passes false for watches, so a client that drops this stream is not counted as leaving the
// exposure; the stream only reports progress.
grpc::Status CUvLampService::Expose_Info(grpc::ServerContext* context, const Uuid* request,
                                         grpc::ServerWriter<Info>* writer) {
    return RemoteStreams::Info(bench, context, *request, writer, false);
}

// Looks the execution up by UUID alone, so the result does not depend on the stream or connection
// that followed the exposure.
grpc::Status CUvLampService::Expose_Result(grpc::ServerContext*, const Uuid* request,
                                           uvpb::Expose_Responses* response) {
    return RemoteStreams::Result(bench, *request, response);
}

// Takes no argument to check, so the call goes straight to the bench. The function acts on
// whichever shutters are open when it runs, not when the request came in.
grpc::Status CUvLampService::CloseShutter(grpc::ServerContext* context,
                                          const uvpb::CloseShutter_Parameters*,
                                          uvpb::CloseShutter_Responses*) {
    return bench.Command(
        context, kFeature, "remote CloseShutter",
        [](CBenchHub& h) { h.Uv().CloseEveryOpenShutter(); }, {}, true);
}

// Two refusals come before the command: a lamp without settable levels gets a defined error, and a
// level out of range gets a validation error that names the range.
grpc::Status CUvLampService::SetIntensity(grpc::ServerContext* context,
                                          const uvpb::SetIntensity_Parameters* request,
                                          uvpb::SetIntensity_Responses*) {
    const std::int64_t level = request->intensity().value();
    // The LC8 ramps while its arrow is held and takes no level; only a lamp of a few
    // fixed levels takes one.
    const int top = bench.Ask<int>([](CBenchHub& h) { return h.Uv().TopLevel(); }).value_or(0);
    if (top == 0) {
        return CRemoteBench::BenchError(kFeature, "IntensityNotSettable",
                                        "This lamp steps its intensity only with its arrows.");
    }
    // Level 0 is valid. With a top level of 4 the values 0 to 4 pass. The check also makes the
    // later cast to int lossless, since the level cannot exceed top, which is an int.
    if (level < 0 || level > top) {
        return SilaErrors::Validation(
            SilaErrors::ParameterId(kFeature, "SetIntensity", "Intensity"),
            "Intensity " + std::to_string(level) + " is outside the lamp's levels 0 to " +
                std::to_string(top) + ".");
    }
    return bench.Command(
        context, kFeature, "remote SetIntensity",
        [level](CBenchHub& h) { h.Uv().SetLevel(static_cast<int>(level)); }, QString::number(level),
        true);
}

// The lamp is switched by a toggle, so the wanted state has to be compared with the present one
// before anything is sent.
grpc::Status CUvLampService::SetLampOn(grpc::ServerContext* context,
                                       const uvpb::SetLampOn_Parameters* request,
                                       uvpb::SetLampOn_Responses*) {
    const bool on = request->on().value();
    return bench.Command(
        context, kFeature, "remote SetLampOn",
        [on](CBenchHub& h) {
            // LampOn() counts as on only when it is 1. Asking for on at 1 compares true with true
            // and does nothing; asking for on at 0 compares false with true and toggles. Testing
            // inside the function uses the state at the moment it runs, so repeating a request
            // does not flip the lamp back.
            if ((h.Uv().LampOn() == 1) != on) {
                h.Uv().ToggleLamp();
            }
        },
        on ? QStringLiteral("on") : QStringLiteral("off"), true);
}

// The member pointer picks the snapshot field to follow, and the lambda only copies a value into
// the response. Property compares values, so a change to some other field sends nothing here.
grpc::Status CUvLampService::Subscribe_LampModel(
    grpc::ServerContext* context, const uvpb::Subscribe_LampModel_Parameters*,
    grpc::ServerWriter<uvpb::Subscribe_LampModel_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::lampModel,
        [](auto& r, const QString& v) { r.mutable_lampmodel()->set_value(v.toStdString()); });
}

grpc::Status CUvLampService::Subscribe_LampOn(
    grpc::ServerContext* context, const uvpb::Subscribe_LampOn_Parameters*,
    grpc::ServerWriter<uvpb::Subscribe_LampOn_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::lampOn,
        [](auto& r, const bool& v) { r.mutable_lampon()->set_value(v); });
}

grpc::Status CUvLampService::Subscribe_ShutterOpen(
    grpc::ServerContext* context, const uvpb::Subscribe_ShutterOpen_Parameters*,
    grpc::ServerWriter<uvpb::Subscribe_ShutterOpen_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::shutterOpen,
        [](auto& r, const bool& v) { r.mutable_shutteropen()->set_value(v); });
}

// Reports the published level, so a client sees a new intensity once the bench publishes it and
// not when SetIntensity returns.
grpc::Status CUvLampService::Subscribe_Intensity(
    grpc::ServerContext* context, const uvpb::Subscribe_Intensity_Parameters*,
    grpc::ServerWriter<uvpb::Subscribe_Intensity_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::intensity,
        [](auto& r, const qint64& v) { r.mutable_intensity()->set_value(v); });
}

// The value is in milliseconds, the unit Expose takes for its duration.
grpc::Status CUvLampService::Subscribe_ExposureTime(
    grpc::ServerContext* context, const uvpb::Subscribe_ExposureTime_Parameters*,
    grpc::ServerWriter<uvpb::Subscribe_ExposureTime_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::exposureMs,
        [](auto& r, const qint64& v) { r.mutable_exposuretime()->set_value(v); });
}
