#pragma once

#include <QString>
#include <cstdint>

#include "sequence/CActionList.h"
#include "view/CTimeline.h"

// What a list will do when ACTION RUN starts it, by the runner's own rules: the first row
// 100 ms after the start, each checked row's slot its TIME and never under the bench's
// 10 ms, unchecked rows taking no time, the cycles field counted as the runner counts it,
// and the shutter a run opened closed as it ends. A mask the projector is slow to show
// and a step that comes late are the bench's, not the list's: the plan has neither.
namespace RunPlan {

struct Start {
    // The card's lines and the lamp (its DEVICE name) as the run will find them.
    std::uint32_t valves = 0;
    QString lamp = QStringLiteral("LC8");
    // Whether the shutter the run opened stays open at its end (ZELK_RUN_END_SHUTTER=keep).
    bool keepShutterAtEnd = false;
};

// The card's lines after a VALVE row's text (or the run header's valves) is written over
// image: the ports the text names take its lines, the others stay.
std::uint32_t ValvesAfter(std::uint32_t image, const QString& text);

CTimeline FromRows(const CActionList::RowList& rows, int cycles, const Start& start = {});

// A .log file read with LOAD's own reader, read-only; false with why in *error when it
// cannot be read or is not a sequence file.
bool FromFile(const QString& path, int cycles, const Start& start, CTimeline* plan, QString* error);

}  // namespace RunPlan
