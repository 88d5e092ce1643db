#pragma once

#include <string_view>
#include <vector>

// The text of each feature definition in remote/features/, as built into the program.
namespace FeatureDefinitions {

struct Entry {
    std::string_view identifier;  // the feature's identifier, e.g. "UvLamp"
    std::string_view text;        // the whole .sila.xml file
};

const std::vector<Entry>& All();

}  // namespace FeatureDefinitions
