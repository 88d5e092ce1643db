#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "view/CTimeline.h"

// The light each part of the sample received: the shutter's open time summed per UV row
// (every cycle's opening of that row together) and per mask (the time it was on the
// projector while the shutter was open), and the dose where the bench says what the lamp
// gives at the run's intensity.
namespace Exposure {

struct Entry {
    QString what;  // "row 12 UV ON" or the mask's path
    int row = 0;   // the list's row, 0 for a mask
    int opens = 0;
    CTimeline::Ns open = 0;
    std::optional<double> doseMjPerCm2;
};

struct Table {
    std::vector<Entry> rows;
    std::vector<Entry> masks;
    CTimeline::Ns total = 0;
    std::optional<double> irradiance;  // mW/cm² at the run's intensity
};

// irradiance: mW/cm² while the shutter is open, none when unknown.
Table Of(const CTimeline& timeline, std::optional<double> irradiance = {});

// The irradiance ZELK_IRRADIANCE's text ("1:2.5, 2:5.0": mW/cm² per intensity setting)
// gives for intensity; none when the text does not name it.
std::optional<double> IrradianceFor(const QString& setting, const QString& intensity);

}  // namespace Exposure
