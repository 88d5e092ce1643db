#pragma once

#include <QTextStream>

#include "view/CTimeline.h"

// The states of a timeline for a spreadsheet: one CSV row (RFC 4180) per moment anything
// changed, with every lane's state after it: time_ms, row, cycle, mask, each lamp's
// shutter, the valves and the pressure setpoint.
namespace StatesCsv {

void Write(const CTimeline& timeline, QTextStream& out);

}  // namespace StatesCsv
