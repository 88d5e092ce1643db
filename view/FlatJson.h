#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

// One record line's top-level fields, found in place. A day file of an hour of 10 ms rows
// holds 360,000 row lines: building a JSON document for each would take most of the time
// the viewer has to open it, so the fields are located once, without copies, and only the
// ones asked for are converted.
namespace FlatJson {

struct Field {
    std::string_view key;  // as written, escapes and all: the record's keys have none
    std::string_view raw;  // the value's JSON text: "..." with its quotes, a number, {...}
};

class Object {
public:
    // False when line is not one whole JSON object (a line cut off, a torn write).
    bool Parse(std::string_view line);
    std::optional<std::string_view> Raw(std::string_view key) const;
    // The string's text, unescaped; nothing when the field is missing or no string.
    std::optional<QString> String(std::string_view key) const;
    // A string of plain characters as it is, with no copy: nothing for one with escapes.
    std::optional<std::string_view> Plain(std::string_view key) const;
    std::optional<std::int64_t> Integer(std::string_view key) const;
    std::optional<double> Number(std::string_view key) const;
    std::optional<bool> Flag(std::string_view key) const;
    // A number of ms written exactly ("3599990", "12.000125") as whole ns.
    std::optional<std::int64_t> MsAsNs(std::string_view key) const;

private:
    static constexpr int kMaxFields = 48;
    Field fields[kMaxFields];
    int count = 0;
};

}  // namespace FlatJson
