#include "controls/TextValue.h"

#include <charconv>
#include <limits>

namespace TextValue {

namespace {

// Skips leading white space and an optional sign, as atoi and atof do; returns the sign.
// The parse is independent of the C locale, so a German desktop still reads "2.00" as 2.
int SkipToDigits(const char*& p, const char* end) {
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    int sign = 1;
    if (p != end && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? -1 : 1;
        ++p;
    }
    return sign;
}

}  // namespace

int IntOf(const QString& text) {
    // A runner step reads each row's TIME: a cell of a few characters is read from the
    // stack, not from a UTF-8 copy on the heap. Any other character than ASCII ends the
    // number as its UTF-8 bytes would.
    char shortText[64];
    QByteArray longText;
    const char* p = shortText;
    const char* end = shortText;
    if (text.size() <= qsizetype(sizeof shortText)) {
        char* out = shortText;
        for (const QChar c : text) {
            *out++ = c.unicode() < 0x80 ? char(c.unicode()) : '\x80';
        }
        end = out;
    } else {
        longText = text.toUtf8();
        p = longText.constData();
        end = p + longText.size();
    }
    const int sign = SkipToDigits(p, end);
    long long magnitude = 0;
    const auto [rest, error] = std::from_chars(p, end, magnitude);
    (void)rest;
    if (error == std::errc::result_out_of_range) {
        // An absurdly long number saturates instead of wrapping.
        return sign > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    }
    if (error != std::errc{} || magnitude < 0) {
        return 0;
    }
    const long long v = sign * magnitude;
    if (v > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (v < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

double DecimalOf(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    const int sign = SkipToDigits(p, end);
    // from_chars would take "inf" and "nan"; a field on the bench holds neither.
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) {
        return 0.0;
    }
    double magnitude = 0.0;
    const auto [rest, error] = std::from_chars(p, end, magnitude, std::chars_format::general);
    (void)rest;
    if (error == std::errc::result_out_of_range) {
        return 0.0;
    }
    return error == std::errc{} ? sign * magnitude : 0.0;
}

bool IsAllDigits(const QString& text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace TextValue
