/*
 * Holds one constant table of lamp models, which the lookups search row by row and the device list
 * is built from.
 */
#include "devices/uv/LampModels.h"

#include <algorithm>

#include "devices/uv/CUVControl.h"
#include "devices/uv/Lc8Protocol.h"
#include "devices/uv/XciteProtocol.h"

namespace LampModels {

namespace {

// Rows must stand in the order of their numbers: DeviceItems lists them by position, CommandSetOf
// finds them by number.
constexpr Model kModels[] = {
    {" LC8", CUVControl::kLc8, &Lc8Protocol::kCommandSet},
    {" XCITE", CUVControl::kXcite, &XciteProtocol::kCommandSet},
};

}  // namespace

std::span<const Model> All() {
    return kModels;
}

const LampCommandSet* CommandSetOf(int number) {
    const auto* found = std::ranges::find(kModels, number, &Model::number);
    return found != std::end(kModels) ? found->commands : nullptr;
}

int NumberOf(const LampCommandSet& set) {
    // Compares addresses, not contents, so a copy of a model's command set gives -1.
    const auto* found = std::ranges::find(kModels, &set, &Model::commands);
    return found != std::end(kModels) ? found->number : -1;
}

QStringList DeviceItems() {
    QStringList items;
    for (const Model& m : kModels) {
        items << QString::fromLatin1(m.shown);
    }
    return items;
}

}  // namespace LampModels
