#pragma once

// JSON text as the run record's lines hold it, in plain C++: the program's record and the
// shutter guard (which links no Qt) write the same escapes, so one reader reads both.
#include <cstdio>
#include <string>
#include <string_view>

namespace JsonText {

// One character: quotes, backslashes and control characters escaped.
inline void AppendChar(std::string& out, char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
    } else if (u < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
        out += escaped;
    } else {
        out += c;
    }
}

// A string of 8-bit text, each byte one character (Latin-1), in UTF-8: whatever a device
// sent, or a folder is named, the line stays valid UTF-8 and one line.
inline void AppendLatin1(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            AppendChar(out, c);
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

}  // namespace JsonText
