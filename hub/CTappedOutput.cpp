#include "hub/CTappedOutput.h"

CTappedOutput::CTappedOutput(std::unique_ptr<CDigitalOutput> i, Tap t)
    : inner(std::move(i)), tap(std::move(t)) {}

int CTappedOutput::CreateDOChan(Task task, const QString& lines) {
    const int code = inner->CreateDOChan(task, lines);
    // The layer below has checked the name: "Dev1/port2" is port 2 of Dev1.
    if (code != kBadLines && code != kNoTask && !ports.contains(task)) {
        ports[task] = Port{lines.left(lines.size() - 6), lines.back().unicode() - u'0'};
    }
    return code;
}

int CTappedOutput::WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) {
    const int code = inner->WriteDigitalLines(task, lines);
    const auto it = ports.find(task);
    if (it == ports.end()) {
        return code;
    }
    std::uint8_t bits = 0;
    for (int b = 0; b < 8; ++b) {
        bits |= static_cast<std::uint8_t>((lines[b] != 0 ? 1 : 0) << b);
    }
    Image& image = images[it->second.device];
    if (code == kOk) {
        image[it->second.port] = bits;
    }
    tap(it->second.port, bits, image, code);
    return code;
}

int CTappedOutput::ClearTask(Task task) {
    ports.erase(task);
    return inner->ClearTask(task);
}
