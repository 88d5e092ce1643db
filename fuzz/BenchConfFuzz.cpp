// A bench.conf is whatever an operator or an administrator typed, or a file put in its place
// by mistake: any bytes give no crash, a note per line at most, in line order, and values
// that, written back as a file of their own, read again the same and with no note.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "platform/CBenchConfig.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const CBenchConfig::FileText parsed = CBenchConfig::ParseText(text);

    const qsizetype lines = QString::fromUtf8(text).count(u'\n') + 1;
    int last = 0;
    for (const auto& [line, why] : parsed.leftOut) {
        Check(line > last && line <= lines && !why.isEmpty());
        last = line;
    }
    QByteArray again;
    for (auto it = parsed.values.cbegin(); it != parsed.values.cend(); ++it) {
        Check(CBenchConfig::IsKnownKey(it.key()));
        // A value is one line's, blanks at its ends gone: it cannot carry a second key.
        Check(!it.value().contains(u'\n') && it.value() == it.value().trimmed());
        again += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    }
    const CBenchConfig::FileText back = CBenchConfig::ParseText(again);
    Check(back.leftOut.isEmpty() && back.values == parsed.values);
    return 0;
}
