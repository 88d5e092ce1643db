/*
 * Turns remote requests into valve changes, either as a text for the valves or as the bits of one
 * port. Both commands check the request completely before the bench is called, so a refused
 * request switches nothing. The accepted values are captured by copy in the function given to the
 * bench, which therefore does not depend on the request object. The valve image is streamed from
 * the published state.
 */
#include "remote/CValvesService.h"

#include <QRegularExpression>

#include "devices/valves/ValveText.h"
#include "hub/CBenchHub.h"
#include "remote/CRemoteBench.h"
#include "remote/RemoteStreams.h"

namespace {
constexpr const char* kFeature = "Valves";
}

// The longest valid text is four groups of ten characters, 40 in all, so the limit of 64 refuses
// only texts that could not match and keeps long input away from the expression. The expression is
// static, so it is compiled once. Empty text, a group of seven digits and "All Off" all fail.
bool CValvesService::IsValveText(const std::string& text) {
    static const QRegularExpression form(QStringLiteral("^(all off|all on|(\\[[01]{8}\\]){1,4})$"));
    return text.size() <= 64 && form.match(QString::fromStdString(text)).hasMatch();
}

grpc::Status CValvesService::SetValves(grpc::ServerContext* context,
                                       const valvespb::SetValves_Parameters* request,
                                       valvespb::SetValves_Responses*) {
    const std::string& text = request->valves().value();
    if (!IsValveText(text)) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "SetValves", "Valves"),
                                      "Not a valve text: write all off, all on, or groups of "
                                      "eight 0 or 1 in brackets, e.g. [10000000][00000001].");
    }
    const QString valves = QString::fromStdString(text);
    return bench.Command(
        context, kFeature, "remote valves",
        [valves](CBenchHub& h) { h.Valves().ApplyValveText(valves); }, valves);
}

// The port is checked before the bits, so a request with both wrong reports the port.
grpc::Status CValvesService::SetPort(grpc::ServerContext* context,
                                     const valvespb::SetPort_Parameters* request,
                                     valvespb::SetPort_Responses*) {
    const std::int64_t port = request->port().value();
    const std::int64_t bits = request->bits().value();
    if (port < 0 || port > 3) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "SetPort", "Port"),
                                      "Port " + std::to_string(port) + " is not 0 to 3.");
    }
    // This range is what makes the cast to eight bits below exact; 256 would otherwise become 0.
    if (bits < 0 || bits > 255) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "SetPort", "Bits"),
                                      "Bits " + std::to_string(bits) + " is not 0 to 255.");
    }
    // That port alone, as the window's PORT writes it: the other ports stay as the card has
    // them at that moment, whatever the operator switched since the last published image.
    return bench.Command(
        context, kFeature, "remote PORT",
        [port, bits](CBenchHub& h) {
            h.Valves().SetPort(int(port), static_cast<std::uint8_t>(bits));
        },
        QStringLiteral("%1 %2").arg(port).arg(bits));
}

grpc::Status CValvesService::Subscribe_ValveImage(
    grpc::ServerContext* context, const valvespb::Subscribe_ValveImage_Parameters*,
    grpc::ServerWriter<valvespb::Subscribe_ValveImage_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::valves,
        [](auto& r, const QString& v) { r.mutable_valveimage()->set_value(v.toStdString()); });
}
