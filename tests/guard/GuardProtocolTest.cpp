/*
 * Checks the messages that pass between a program and its shutter guard, and the rule that picks
 * which shutters to close. Messages must survive Encode and then Decode unchanged, while malformed
 * bytes must decode to nothing at all. CloseFor is tested on tables of beliefs. All of it works on
 * plain values, with no process or socket.
 */
#include <gtest/gtest.h>

#include "guard/GuardProtocol.h"

namespace {

using GuardProtocol::Belief;
using GuardProtocol::Kind;
using GuardProtocol::Message;

// Leaves the other fields at their defaults, so a test fills in just what it wants to see carried.
Message Of(Kind kind) {
    Message m;
    m.kind = kind;
    return m;
}

TEST(GuardProtocol, EveryMessageComesBackAsSent) {
    Message setup = Of(Kind::Setup);
    setup.closeCommands = {"S0\r", "zz\r"};
    setup.modelInUse = 1;
    setup.recordFolder = "/home/op/.local/state/zelk-lite/runs";
    setup.valvesOffAtExit = true;
    Message state = Of(Kind::State);
    state.modelInUse = 1;
    state.beliefs = {Belief::Open, Belief::Unknown, Belief::Closed};
    Message valves = Of(Kind::Valves);
    valves.device = "Dev1";
    // The highest and lowest of the 32 bits are set, so an image that lost either end on the way
    // would not compare equal.
    valves.image = 0x80000001;
    Message closed = Of(Kind::Closed);
    closed.closedSets = 0b10;
    Message session = Of(Kind::Session);
    session.session = "5b1f0c52-3c1e-4bd8-9a7f-2f7c4e9d1a0b";
    // Session appears twice, with an id and without one, because an empty id must come back too.
    const Message all[] = {setup,
                           state,
                           valves,
                           closed,
                           session,
                           Of(Kind::Session),
                           Of(Kind::LampOpened),
                           Of(Kind::LampClosed),
                           Of(Kind::Goodbye)};
    for (const Message& m : all) {
        SCOPED_TRACE(static_cast<char>(m.kind));
        // Decode returns an optional, so a refused message fails this comparison as well as a
        // changed one.
        EXPECT_EQ(GuardProtocol::Decode(GuardProtocol::Encode(m)), m);
    }
}

// Whatever reaches the guard's socket, it acts only on a whole message.
TEST(GuardProtocol, RefusesWhatIsNotAWholeMessage) {
    Message state = Of(Kind::State);
    state.beliefs = {Belief::Open};
    // A valid message to start from, so that the cases one byte short and one byte long are wrong
    // in their length alone.
    const std::string good = GuardProtocol::Encode(state);
    // Strings with zero bytes inside are given an explicit length, since a plain literal would end
    // at the first zero.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"an unknown kind", "X"},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte too many", good + "!"},
        {"a belief out of range", std::string("B\x00\x01\x03", 4)},
        {"too many sets", std::string("B\x00\x21", 3) + std::string(33, '\0')},
        {"a set in use beyond every set", std::string("B\x20\x00", 3)},
        {"a close longer than a command",
         std::string("S\x00\x00\x01\x41\x00", 6) + std::string(65, 'a') + std::string(2, '\0')},
        {"a text longer than the message", std::string("V\0\0\0\0\xff\xff", 7)},
        {"a flag that is not one", std::string("S\x02\x00\x00\x00\x00", 6)},
        {"an id longer than a run's", std::string("R\x41\x00", 3) + std::string(65, 'x')},
        {"longer than a message", "G" + std::string(GuardProtocol::kMaxMessage, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuardProtocol::Decode(c.bytes), std::nullopt);
    }
}

TEST(GuardProtocol, ClosesEveryOpenSetAndTheUnknownOneInUse) {
    const std::vector<std::string> commands = {"S0\r", "zz\r"};
    const Belief U = Belief::Unknown;
    const Belief O = Belief::Open;
    const Belief C = Belief::Closed;
    // A set is closed if it is believed open, or if it is unknown and in use: with both unknown
    // and set 1 in use, only zz goes out and the mask is 0b10. A set with no belief counts as
    // unknown, so an empty list still closes set 0. A third open set has no command here and adds
    // nothing.
    const struct {
        std::vector<Belief> beliefs;
        int inUse;
        std::string bytes;
        std::uint32_t sets;
    } cases[] = {
        {{O, C}, 0, "S0\r", 0b01}, {{C, O}, 0, "zz\r", 0b10},    {{O, O}, 1, "S0\rzz\r", 0b11},
        {{U, U}, 1, "zz\r", 0b10}, {{C, U}, 0, "", 0},           {{C, C}, 1, "", 0},
        {{}, 0, "S0\r", 0b01},     {{O, C, O}, 0, "S0\r", 0b01},
    };
    for (const auto& c : cases) {
        const GuardProtocol::Close close = GuardProtocol::CloseFor(commands, c.beliefs, c.inUse);
        EXPECT_EQ(close.bytes, c.bytes);
        EXPECT_EQ(close.sets, c.sets);
        // One command is listed for each bit in the mask, so 0b11 needs two and an empty mask
        // none.
        EXPECT_EQ(close.commands.size(), static_cast<std::size_t>(__builtin_popcount(c.sets)));
    }
}

}  // namespace
