#include "devices/valves/ValveText.h"

namespace ValveText {

QString Format(const Image& on) {
    if (on == Image{}) {
        return QStringLiteral("all off");
    }
    if (on == Image{0xFF, 0xFF, 0xFF, 0xFF}) {
        return QStringLiteral("all on");
    }
    QString text;
    text.reserve(40);
    for (const std::uint8_t port : on) {
        text += u'[';
        for (int b = 0; b < 8; ++b) {
            text += (port >> b) & 1 ? u'1' : u'0';
        }
        text += u']';
    }
    return text;
}

Command Parse(const QString& text) {
    Command c;
    // Only these two spellings are keywords; any other text, "All On" included, is read
    // as groups, the way the rows of existing sequence files have always been read.
    if (text == u"all off" || text == u"ALL OFF") {
        c.kind = Command::AllOff;
        return c;
    }
    if (text == u"all on" || text == u"ALL ON") {
        c.kind = Command::AllOn;
        return c;
    }
    // A group is a run of characters between brackets; runs of brackets only separate
    // groups, so "[]" drives nothing and a blank between two groups is a group itself.
    int length = 0;
    for (qsizetype i = 0; i <= text.size() && c.ports < 4; ++i) {
        const bool bracket = i == text.size() || text[i] == u'[' || text[i] == u']';
        if (bracket) {
            if (length > 0) {
                ++c.ports;
            }
            length = 0;
            continue;
        }
        if (length < 8 && text[i] == u'1') {
            c.on[c.ports] |= static_cast<std::uint8_t>(1u << length);
        }
        ++length;
    }
    return c;
}

}  // namespace ValveText
