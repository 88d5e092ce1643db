#include "controls/CStepText.h"

#include <charconv>

CStepText::CStepText(qsizetype c) : capacity(c) {
    for (QString& b : buffers) {
        b.reserve(capacity);
    }
    current = &buffers.front();
}

CStepText& CStepText::Begin() {
    for (QString& b : buffers) {
        if (b.isDetached()) {
            current = &b;
            current->truncate(0);
            return *this;
        }
    }
    // Every buffer still shown somewhere, as when the window stalls: one is let go to
    // its holders and made again.
    current = &buffers[reuse++ % buffers.size()];
    *current = QString();
    current->reserve(capacity);
    return *this;
}

CStepText& CStepText::operator<<(QStringView text) {
    current->append(text);
    return *this;
}

CStepText& CStepText::operator<<(int number) {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    (void)error;  // an int always fits
    for (const char* p = digits; p != end; ++p) {
        current->append(QLatin1Char(*p));
    }
    return *this;
}
