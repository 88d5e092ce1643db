/*
 * Turns setpoints into command text and controller lines back into values, keeping no state
 * between calls. On the way out psi becomes a count, which is appended to the address;
 * ParseSetpointCommand and SetpointPsi take those two steps back. SplitReply works apart from them
 * and leaves its fields as text.
 */
#include "devices/pressure/PressProtocol.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace PressProtocol {

namespace {

bool IsFieldSeparator(char c) {
    return c == ' ' || c == '+' || c == '-' || c == '\r' || c == '\n';
}

}  // namespace

int SetpointCount(double psi, double fullScale) {
    const double count = psi * kFullScaleCount / fullScale;
    // A PRESS row of twenty digits must not turn into whatever an overflowing conversion
    // happens to give; the controller clamps an out-of-range count itself.
    if (std::isnan(count)) {
        // NaN fails both range tests below and would reach the cast, so it is caught first.
        return 0;
    }
    if (count >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (count <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(count);
}

QByteArray SetpointCommand(double psi, double fullScale, QByteArrayView address) {
    return address.toByteArray() + QByteArray::number(SetpointCount(psi, fullScale));
}

std::optional<long long> ParseSetpointCommand(QByteArrayView line, QByteArrayView address) {
    if (!line.startsWith(address) || line.size() == address.size()) {
        return std::nullopt;
    }
    const char* first = line.data() + address.size();
    const char* last = line.data() + line.size();
    long long count = 0;
    const auto [end, error] = std::from_chars(first, last, count);
    // from_chars stops at the first non-digit without an error: "A42x" yields 42 with end at the
    // x, so end is checked too.
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return count;
}

// The fraction cut by SetpointCount stays lost: 2.0 psi goes out as 4266, which gives 1.9996875.
double SetpointPsi(long long count, double fullScale) {
    return static_cast<double>(count) * fullScale / kFullScaleCount;
}

ReplyFields SplitReply(QByteArrayView line) {
    ReplyFields fields;
    int number = 0;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && number < 3) {
        // A run of separators counts as one, so " +" makes no empty field.
        while (i < n && IsFieldSeparator(line[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }
        const qsizetype start = i;
        while (i < n && !IsFieldSeparator(line[i])) {
            ++i;
        }
        ++number;
        if (number == 2) {
            fields.input = line.sliced(start, i - start).toByteArray();
        } else if (number == 3) {
            // Copied, so the field outlives the buffer behind line.
            fields.output = line.sliced(start, i - start).toByteArray();
        }
    }
    return fields;
}

}  // namespace PressProtocol
