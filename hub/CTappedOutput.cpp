#include "hub/CTappedOutput.h"

CTappedOutput::CTappedOutput(std::unique_ptr<CDigitalOutput> i, Tap t)
    : inner(std::move(i)), tap(std::move(t)) {}

int CTappedOutput::Open(const QString& device) {
    Deliver();
    return inner->Open(device);
}

int CTappedOutput::WritePort(int port, std::uint8_t bits) {
    const int code = inner->WritePort(port, bits);
    if (code == kNotOpen || code == kBadPort) {
        return code;
    }
    if (pendingCount == pending.size()) {
        Deliver();
    }
    // The image is taken now, port by port from the card: a change of card starts from
    // the new card's own lines, and a refused write shows the lines the card kept.
    Image image;
    for (int p = 0; p < 4; ++p) {
        image[p] = inner->ReadPort(p);
    }
    pending[pendingCount++] = {port, bits, image, code};
    return code;
}

std::uint8_t CTappedOutput::ReadPort(int port) const {
    return inner->ReadPort(port);
}

void CTappedOutput::WritesDone() {
    inner->WritesDone();
    Deliver();
}

void CTappedOutput::Close() {
    Deliver();
    inner->Close();
}

void CTappedOutput::Deliver() {
    for (std::size_t i = 0; i < pendingCount; ++i) {
        const Written& w = pending[i];
        tap(w.port, w.lines, w.image, w.code);
    }
    pendingCount = 0;
}
