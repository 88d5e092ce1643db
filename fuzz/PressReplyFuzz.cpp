// Replies from the pressure controller, cut into notifications at places the input
// chooses, through the line framing, the reply split and the driver's panel writes; and
// each line both ways through the setpoint command: read as a command, and its bytes
// read as a psi value to send.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "devices/pressure/CPressControl.h"
#include "devices/pressure/PressProtocol.h"
#include "platform/CManualTimerService.h"
#include "serial/CFakeLineLink.h"
#include "serial/CLineFramer.h"

namespace {

class FuzzOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    CControlTexts texts;
};

bool IsSeparator(char c) {
    return c == ' ' || c == '+' || c == '-' || c == '\r' || c == '\n';
}

void CheckField(const std::optional<QByteArray>& field, QByteArrayView line) {
    if (!field) {
        return;
    }
    if (field->isEmpty() || !line.contains(*field)) {
        std::abort();
    }
    for (const char c : *field) {
        if (IsSeparator(c)) {
            std::abort();
        }
    }
}

// A line that decodes as a setpoint is one the driver could have sent, unless its digits
// take a form the driver never writes (a leading zero, "-0"); a sent command decodes
// back to the count it carries.
void CheckSetpoint(QByteArrayView line) {
    using namespace PressProtocol;
    if (const std::optional<long long> count = ParseSetpointCommand(line)) {
        const QByteArray again = kAddress + QByteArray::number(*count);
        const QByteArrayView digits = line.sliced(QByteArrayView(kAddress).size());
        const bool plain =
            !digits.startsWith("-0") && (digits.size() == 1 || !digits.startsWith('0'));
        if (plain != (again == line) || ParseSetpointCommand(again) != count) {
            std::abort();
        }
    }
    // Any double at all from the raw bytes, infinities and NaN among them; a row's text.
    double raw = 0;
    if (line.size() >= qsizetype(sizeof raw)) {
        std::memcpy(&raw, line.data(), sizeof raw);
    }
    for (const double psi : {raw, TextValue::DecimalOf(QString::fromLatin1(line))}) {
        if (ParseSetpointCommand(SetpointCommand(psi)) != SetpointCount(psi)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte sets the notification size, so a line and its end can fall into
    // different notifications.
    const qsizetype chunk = 1 + data[0] * 37;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1,
                               static_cast<qsizetype>(size - 1));

    QByteArray buffer;
    FuzzOwner owner;
    CFakeLineLink port;
    CManualTimerService timers;
    CPressControl press(owner, port, timers);
    press.Init();
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        const QByteArrayView piece = input.sliced(at, std::min(chunk, input.size() - at));
        CLineFramer::Feed(buffer, piece, [](const QByteArray& line) {
            if (line.size() > CLineFramer::kMaxLine || line.contains('\r') || line.contains('\n')) {
                std::abort();
            }
            const PressProtocol::ReplyFields fields = PressProtocol::SplitReply(line);
            CheckField(fields.input, line);
            CheckField(fields.output, line);
            if (fields.output && !fields.input) {
                std::abort();
            }
            CheckSetpoint(line);
        });
        if (buffer.size() > CLineFramer::kMaxLine) {
            std::abort();
        }
        port.Receive(piece);
    }
    // Whatever the line held, stepping from what it left in OUTPUT still works, and what
    // it sends is a setpoint the record can read.
    port.writes.clear();
    press.StepSetpoint(1);
    if (port.writes.size() != 1 || !port.writes[0].bytes.endsWith('\r') ||
        !PressProtocol::ParseSetpointCommand(port.writes[0].bytes.chopped(1))) {
        std::abort();
    }
    return 0;
}
