#include "sequence/RowKind.h"

#include <QStringList>
#include <array>
#include <cstring>
#include <utility>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr std::array kKinds = {
    std::pair{RowKind::Mask, "MASK"_L1},
    std::pair{RowKind::Uv, "UV"_L1},
    std::pair{RowKind::Valve, "VALVE"_L1},
    std::pair{RowKind::Press, "PRESS"_L1},
};

// RowKindName looks a kind up by its place in the table.
constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].first) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder());

}  // namespace

QLatin1StringView RowKindName(RowKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].second;
}

std::optional<RowKind> RowKindOf(QStringView text) {
    for (const auto& [kind, name] : kKinds) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<RowKind> RowKindOf(QByteArrayView text) {
    // LOAD asks at every field of a file, and nearly every field is no kind: most differ
    // in their length or first letter, before any compare of the rest.
    for (const auto& [kind, name] : kKinds) {
        if (text.size() == name.size() && text.front() == name.front() &&
            std::memcmp(text.data(), name.data(), size_t(name.size())) == 0) {
            return kind;
        }
    }
    return std::nullopt;
}

QString RowKindList() {
    QStringList names;
    for (const auto& entry : kKinds) {
        names << entry.second;
    }
    return names.join(u", ");
}
