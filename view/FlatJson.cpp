/*
 * Scans a line of JSON once and notes where each top-level key and value lies, converting nothing
 * until a getter asks. Parse moves one index through the text with the Skip helpers, each leaving
 * it just past what it accepted. The fields are views into the caller's text, so that text must
 * outlive every use of the object and of the views that Raw and Plain return. The getters look a
 * field up by key and return nothing when it is missing or its text does not fit the type.
 */
#include "view/FlatJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace FlatJson {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
}

// Past a string that starts at i (its opening quote); false when it never closes.
bool SkipString(std::string_view s, std::size_t& i) {
    // Starts after the opening quote and leaves i after the closing one.
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            ++i;
            return true;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return false;
}

// Past one value of any kind.
bool SkipValue(std::string_view s, std::size_t& i) {
    if (i >= s.size()) {
        return false;
    }
    const char c = s[i];
    if (c == '"') {
        return SkipString(s, i);
    }
    if (c == '{' || c == '[') {
        // Nested values are not split into fields: one depth counts braces and brackets together,
        // and the value ends where it returns to 0. For {"a":[1]} it goes 1, 2, 1, 0.
        int depth = 0;
        while (i < s.size()) {
            const char d = s[i];
            // Strings are skipped whole, so a brace or bracket inside one does not change the
            // depth.
            if (d == '"') {
                if (!SkipString(s, i)) {
                    return false;
                }
                continue;
            }
            if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0) {
                    ++i;
                    return true;
                }
            }
            ++i;
        }
        return false;
    }
    const std::size_t from = i;
    // Takes the longest run of characters a number or a literal can have; what the run really is
    // gets decided below.
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                            s[i] == '+' || s[i] == '.')) {
        ++i;
    }
    const std::string_view word = s.substr(from, i - from);
    if (word == "true" || word == "false" || word == "null") {
        return true;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    // The number must use up the whole word: 12 passes, while 12abc stops at the a and is refused.
    return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

}  // namespace

bool Object::Parse(std::string_view s) {
    // Forgets the previous line's fields, so one object can be reused for line after line. After a
    // false return the fields found before the fault are still there, so the result has to be
    // checked before the getters are used.
    count = 0;
    std::size_t i = 0;
    SkipSpace(s, i);
    if (i >= s.size() || s[i] != '{') {
        return false;
    }
    ++i;
    SkipSpace(s, i);
    if (i < s.size() && s[i] == '}') {
        ++i;
    } else {
        for (;;) {
            SkipSpace(s, i);
            if (i >= s.size() || s[i] != '"') {
                return false;
            }
            const std::size_t keyFrom = i + 1;
            if (!SkipString(s, i)) {
                return false;
            }
            // i is now past the closing quote, hence the - 1. In {"t":5} the key's quote is at 1,
            // keyFrom is 2 and i is 4, which leaves a length of 1: t.
            const std::string_view key = s.substr(keyFrom, i - 1 - keyFrom);
            SkipSpace(s, i);
            if (i >= s.size() || s[i] != ':') {
                return false;
            }
            ++i;
            SkipSpace(s, i);
            const std::size_t valueFrom = i;
            if (!SkipValue(s, i)) {
                return false;
            }
            // Fields beyond the array's size are still checked for form but not kept, so the
            // getters report them as missing.
            if (count < kMaxFields) {
                fields[count++] = {key, s.substr(valueFrom, i - valueFrom)};
            }
            SkipSpace(s, i);
            // After a comma the loop demands another key, so a comma right before the closing
            // brace fails.
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                break;
            }
            return false;
        }
    }
    SkipSpace(s, i);
    // Only white space may follow the object; a second object on the same line makes this false.
    return i == s.size();
}

std::optional<std::string_view> Object::Raw(std::string_view key) const {
    // With a repeated key the first one wins.
    for (int f = 0; f < count; ++f) {
        if (fields[f].key == key) {
            return fields[f].raw;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> Object::Plain(std::string_view key) const {
    const std::optional<std::string_view> raw = Raw(key);
    // The size test keeps the two quotes distinct, so that cutting them off below leaves a length
    // of 0 or more; "" gives an empty view, not nothing.
    if (!raw || raw->size() < 2 || raw->front() != '"' ||
        raw->find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    return raw->substr(1, raw->size() - 2);
}

std::optional<QString> Object::String(std::string_view key) const {
    if (const std::optional<std::string_view> plain = Plain(key)) {
        return QString::fromUtf8(plain->data(), qsizetype(plain->size()));
    }
    const std::optional<std::string_view> raw = Raw(key);
    if (!raw || raw->empty() || raw->front() != '"') {
        return std::nullopt;
    }
    // Escapes are rare (a path with a quote, a fault's text): Qt's parser undoes them.
    const QByteArray array = '[' + QByteArray(raw->data(), qsizetype(raw->size())) + ']';
    // Qt parses a document from an array or an object, hence the brackets around the lone string,
    // which is then element 0.
    const QJsonDocument document = QJsonDocument::fromJson(array);
    return document.isArray() ? std::optional<QString>(document.array().at(0).toString())
                              : std::nullopt;
}

std::optional<std::int64_t> Object::Integer(std::string_view key) const {
    const std::optional<std::string_view> raw = Raw(key);
    if (!raw) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    // Text left over means no integer: 12.0 stops at the point, a quoted "12" at its quote, and a
    // value beyond 64 bits sets error.
    if (error != std::errc() || end != raw->data() + raw->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> Object::Number(std::string_view key) const {
    const std::optional<std::string_view> raw = Raw(key);
    if (!raw) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    if (error != std::errc() || end != raw->data() + raw->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> Object::Flag(std::string_view key) const {
    const std::optional<std::string_view> raw = Raw(key);
    // A missing field compares unequal to both words. The quoted string "true" keeps its quotes in
    // raw and so is no flag either.
    if (raw == "true") {
        return true;
    }
    if (raw == "false") {
        return false;
    }
    return std::nullopt;
}

// Works on whole and fractional digits separately, in integers, so no ns is lost to a double's
// rounding. 12.000125 gives 12 * 1,000,000 + 125 = 12,000,125.
std::optional<std::int64_t> Object::MsAsNs(std::string_view key) const {
    const std::optional<std::string_view> raw = Raw(key);
    if (!raw || raw->empty()) {
        return std::nullopt;
    }
    const std::size_t point = raw->find('.');
    const std::string_view whole = raw->substr(0, point);
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), ms);
    if (error != std::errc() || end != whole.data() + whole.size()) {
        return std::nullopt;
    }
    std::int64_t ns = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = raw->substr(point + 1);
        // Six decimals of a ms are one ns; a longer fraction is refused rather than rounded, and
        // so is a point with no digits after it.
        if (fraction.empty() || fraction.size() > 6) {
            return std::nullopt;
        }
        for (std::size_t d = 0; d < 6; ++d) {
            // Short fractions are padded with zeros on the right: .5 becomes 500000 ns.
            const char c = d < fraction.size() ? fraction[d] : '0';
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            ns = ns * 10 + (c - '0');
        }
    }
    // The sign is read from the text because -0 parses to 0 and would lose it: -0.5 must give
    // -500,000.
    const bool negative = !whole.empty() && whole.front() == '-';
    return ms * 1'000'000 + (negative ? -ns : ns);
}

}  // namespace FlatJson
