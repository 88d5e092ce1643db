/*
 * Passes each digital-output call to the layer it owns and queues a copy of each port write, which
 * Deliver later hands to the tap in order. CreateDOChan ties a task to its device and port, and
 * writes use that to update one image per device. Other calls empty the queue before going on,
 * except WritesDone, which lets the inner layer finish first.
 */
#include "hub/CTappedOutput.h"

CTappedOutput::CTappedOutput(std::unique_ptr<CDigitalOutput> i, Tap t)
    : inner(std::move(i)), tap(std::move(t)) {}

int CTappedOutput::CreateTask(Task* task) {
    Deliver();
    return inner->CreateTask(task);
}

int CTappedOutput::StartTask(Task task) {
    Deliver();
    return inner->StartTask(task);
}

int CTappedOutput::StopTask(Task task) {
    Deliver();
    return inner->StopTask(task);
}

int CTappedOutput::CreateDOChan(Task task, const QString& lines) {
    Deliver();
    const int code = inner->CreateDOChan(task, lines);
    // The layer below has checked the name: "Dev1/port2" is port 2 of Dev1.
    if (code != kBadLines && code != kNoTask && !ports.contains(task)) {
        // Dropping the six characters of "/port2" leaves "Dev1", and the last character gives 2.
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
    // A ninth write in one switch shows the first eight early, so the queue never overruns.
    if (pendingCount == pending.size()) {
        Deliver();
    }
    pending[pendingCount++] = {it->second.port, bits, image, code};
    return code;
}

void CTappedOutput::WritesDone() {
    inner->WritesDone();
    Deliver();
}

void CTappedOutput::Deliver() {
    for (std::size_t i = 0; i < pendingCount; ++i) {
        const Written& w = pending[i];
        tap(w.port, w.lines, w.image, w.code);
    }
    pendingCount = 0;
}

int CTappedOutput::ClearTask(Task task) {
    Deliver();
    ports.erase(task);
    return inner->ClearTask(task);
}
