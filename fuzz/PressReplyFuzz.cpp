// Replies from the pressure controller, cut into notifications at places the input
// chooses, through the line framing, the reply split and the driver's panel writes.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/pressure/CPressControl.h"
#include "devices/pressure/PressProtocol.h"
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
    CPressControl press;
    press.Init(&owner, &port);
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
        });
        if (buffer.size() > CLineFramer::kMaxLine) {
            std::abort();
        }
        port.Receive(piece);
    }
    // Whatever the line held, stepping from what it left in OUTPUT still works.
    press.StepSetpoint(1);
    return 0;
}
