#pragma once

#include <QString>

#include "Valves.grpc.pb.h"

class CRemoteBench;

// The valves' feature: the whole image as a VALVE row's text, or one port.
namespace valvespb = sila2::org::zelklite::bench::valves::v1;

class CValvesService : public sila2::org::zelklite::bench::valves::v1::Valves::Service {
public:
    explicit CValvesService(CRemoteBench& bench) : bench(bench) {}

    // A VALVE row's text that reads as written: "all off", "all on", or one to four
    // groups of eight "0"/"1" in brackets. The row reader takes anything; a client's typo
    // must not switch valves.
    static bool IsValveText(const std::string& text);

    grpc::Status SetValves(grpc::ServerContext* context,
                           const valvespb::SetValves_Parameters* request,
                           valvespb::SetValves_Responses* response) override;
    grpc::Status SetPort(grpc::ServerContext* context, const valvespb::SetPort_Parameters* request,
                         valvespb::SetPort_Responses* response) override;
    grpc::Status Subscribe_ValveImage(
        grpc::ServerContext* context, const valvespb::Subscribe_ValveImage_Parameters* request,
        grpc::ServerWriter<valvespb::Subscribe_ValveImage_Responses>* writer) override;

private:
    CRemoteBench& bench;
};
