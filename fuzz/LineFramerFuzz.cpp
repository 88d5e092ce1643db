// Both instruments' replies go through the line framer, whatever the line carries.
#include <cstdint>
#include <cstdlib>

#include "serial/CLineFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte cuts the input into two reads, as a reply split over two arrivals.
    if (size == 0) {
        return 0;
    }
    const std::size_t cut = data[0] % size;
    const QByteArrayView all(data + 1, static_cast<qsizetype>(size - 1));
    QByteArray buffer;
    qsizetype total = 0;
    auto onLine = [&](const QByteArray& line) {
        if (line.contains('\r') || line.contains('\n')) {
            std::abort();
        }
        total += line.size() + 1;
    };
    CLineFramer::Feed(buffer, all.first(std::min<qsizetype>(cut, all.size())), onLine);
    CLineFramer::Feed(buffer, all.sliced(std::min<qsizetype>(cut, all.size())), onLine);
    if (buffer.size() > CLineFramer::kMaxLine) {
        std::abort();
    }
    (void)total;
    return 0;
}
