#include "remote/CPressureService.h"

#include <cmath>

#include "hub/CBenchHub.h"
#include "remote/CRemoteBench.h"
#include "remote/RemoteStreams.h"

namespace {
constexpr const char* kFeature = "Pressure";
// Past what any controller on this bench holds: a typo, not a setpoint.
constexpr double kHighestPsi = 1000;
}  // namespace

grpc::Status CPressureService::SetPressure(grpc::ServerContext* context,
                                           const presspb::SetPressure_Parameters* request,
                                           presspb::SetPressure_Responses*) {
    if (const grpc::Status admitted = bench.Admit(context, kFeature); !admitted.ok()) {
        return admitted;
    }
    const double psi = request->psi().value();
    if (!std::isfinite(psi) || psi < 0 || psi > kHighestPsi) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "SetPressure", "Psi"),
                                      "Psi must be 0 to 1000.");
    }
    const std::optional<bool> done = bench.Ask<bool>([psi](CBenchHub& h) {
        if (h.IsRunActive()) {
            return false;
        }
        const QString text = QString::number(psi, 'f', 2);
        h.ByHand(
            "remote SetPressure", [&] { h.Press().ApplyPress(text); }, text);
        return true;
    });
    if (!done) {
        return SilaErrors::Undefined("The bench did not answer.");
    }
    if (!*done) {
        return CRemoteBench::BenchError(kFeature, "SequenceRunning", "A sequence is running");
    }
    return grpc::Status::OK;
}

grpc::Status CPressureService::Subscribe_Input(
    grpc::ServerContext* context, const presspb::Subscribe_Input_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Input_Responses>* writer) {
    CRemoteState& state = bench.State();
    return RemoteStreams::OnChange<presspb::Subscribe_Input_Responses, double>(
        context, writer, state, [&] { return state.Read().input; },
        [](auto& r, const double& v) { r.mutable_input()->set_value(v); });
}

grpc::Status CPressureService::Subscribe_Output(
    grpc::ServerContext* context, const presspb::Subscribe_Output_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Output_Responses>* writer) {
    CRemoteState& state = bench.State();
    return RemoteStreams::OnChange<presspb::Subscribe_Output_Responses, double>(
        context, writer, state, [&] { return state.Read().output; },
        [](auto& r, const double& v) { r.mutable_output()->set_value(v); });
}

grpc::Status CPressureService::Subscribe_Desired(
    grpc::ServerContext* context, const presspb::Subscribe_Desired_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Desired_Responses>* writer) {
    CRemoteState& state = bench.State();
    return RemoteStreams::OnChange<presspb::Subscribe_Desired_Responses, double>(
        context, writer, state, [&] { return state.Read().desired; },
        [](auto& r, const double& v) { r.mutable_desired()->set_value(v); });
}
