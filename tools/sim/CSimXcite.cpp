/*
 * Answers the lamp's short commands from a few public fields. OnCommand lets Answer carry out the
 * line and then puts an extra "e" line before the replies at a fixed interval, so the command
 * still takes effect.
 */
#include "tools/sim/CSimXcite.h"

namespace {

bool AllDigits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

QList<QByteArray> CSimXcite::OnCommand(const QByteArray& line, qint64 nowNs) {
    Q_UNUSED(nowNs);
    QList<QByteArray> replies = Answer(line);
    ++commands;
    // With errorEvery 10, commands 10, 20 and so on get the "e"; empty and unknown lines count
    // too. The test for 0 also keeps the modulo from dividing by zero.
    if (errorEvery > 0 && commands % errorEvery == 0) {
        replies.prepend("e");
    }
    return replies;
}

QList<QByteArray> CSimXcite::Answer(const QByteArray& line) {
    if (line.isEmpty()) {
        control = 1 - control;
        return {};
    }
    if (line == "ss") {
        lampOn = !lampOn;
        return {};
    }
    if (line == "mm" || line == "zz") {
        shutterOpen = line == "mm";
        return {};
    }
    if (line == "ii") {
        return {QByteArray::number(level)};
    }
    // "i5" does not match and ends at the "e" below.
    if (line.size() == 2 && line[0] == 'i' && line[1] >= '0' && line[1] <= '4') {
        level = line[1] - '0';
        return {};
    }
    if (line == "cc") {
        return {QByteArray::number(exposureTenths)};
    }
    // At most six digits, so toInt cannot overflow; "c15" sets 1.5 s.
    if (line.startsWith('c') && AllDigits(line.mid(1)) && line.size() <= 7) {
        exposureTenths = line.mid(1).toInt();
        return {};
    }
    if (line == "tt") {
        return {QByteArray::number(lampHours)};
    }
    return {"e"};
}
