/*
 * Sets the pressure from a remote call and streams the input, output and desired values. A
 * setpoint is checked for range, turned to text and run through CRemoteBench::Command, which asks
 * for the lock and refuses while a sequence runs. Readings go the other way: the bench publishes
 * snapshots of its state, and each subscription picks one field out of them.
 */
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
    const double psi = request->psi().value();
    // isfinite is needed because NaN compares false with both bounds and would pass them. 0 and
    // 1000 themselves are allowed.
    if (!std::isfinite(psi) || psi < 0 || psi > kHighestPsi) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "SetPressure", "Psi"),
                                      "Psi must be 0 to 1000.");
    }
    // Two decimals, whatever the client sent: 12.5 becomes "12.50". The same text is applied and
    // given to Command as the value, so the two agree.
    const QString text = QString::number(psi, 'f', 2);
    return bench.Command(
        context, kFeature, "remote SetPressure",
        [text](CBenchHub& h) { h.Press().ApplyPress(text); }, text);
}

grpc::Status CPressureService::Subscribe_Input(
    grpc::ServerContext* context, const presspb::Subscribe_Input_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Input_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::input,
        [](auto& r, const double& v) { r.mutable_input()->set_value(v); });
}

grpc::Status CPressureService::Subscribe_Output(
    grpc::ServerContext* context, const presspb::Subscribe_Output_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Output_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::output,
        [](auto& r, const double& v) { r.mutable_output()->set_value(v); });
}

grpc::Status CPressureService::Subscribe_Desired(
    grpc::ServerContext* context, const presspb::Subscribe_Desired_Parameters*,
    grpc::ServerWriter<presspb::Subscribe_Desired_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::desired,
        [](auto& r, const double& v) { r.mutable_desired()->set_value(v); });
}
