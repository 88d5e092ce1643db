#pragma once

// The few bytes the program and zelk-guard share: the messages on their socket (a
// SOCK_SEQPACKET pair, so one send is one message) and the choice of the close bytes from
// the program's beliefs, which the guard makes at the program's end and the crash handlers
// make ahead of a crash. Plain C++: the guard links no Qt.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace GuardProtocol {

// The guard's end of the socket in the guard's process: put there by the spawn, so the
// guard needs no argument to find it.
constexpr int kSocketFd = 3;
// The page of beliefs (below), put there by the spawn too.
constexpr int kBeliefsFd = 4;

// A lamp has two command sets today; the note of the crash handlers holds one bit a set.
constexpr std::size_t kMaxSets = 32;
// A close command is a few bytes; a longer one is a corrupted message, not a lamp's.
constexpr std::size_t kMaxCommand = 64;
// Large enough for a deep record folder, small enough that a message never splits.
constexpr std::size_t kMaxMessage = 8192;
// A run's id is a UUID's 36 characters.
constexpr std::size_t kMaxSession = 64;

// The same values as CShutterGuard::Belief.
enum class Belief : std::uint8_t { Unknown = 0, Open = 1, Closed = 2 };

enum class Kind : char {
    Setup = 'S',
    // The message carries the lamp's descriptor (SCM_RIGHTS).
    LampOpened = 'L',
    LampClosed = 'l',
    // The whole belief table and the set in use: the latest one is all the guard needs, so
    // one lost to a full socket costs nothing once the next one arrives.
    State = 'B',
    Valves = 'V',
    // The id of the record's run under way, or of its manual session: the guard's line
    // belongs to it.
    Session = 'R',
    // A crash handler has written the close of these sets.
    Closed = 'C',
    Goodbye = 'G',
};

struct Message {
    Kind kind = Kind::Goodbye;
    // Setup: each set's close as it goes to the lamp, the record's folder, the valves.
    std::vector<std::string> closeCommands;
    std::string recordFolder;
    bool valvesOffAtExit = false;
    // Setup and State.
    int modelInUse = 0;
    // State.
    std::vector<Belief> beliefs;
    // Valves: the card as named in DEVICE ID, its 32 lines (bit 8p + b is line b of port p).
    std::string device;
    std::uint32_t image = 0;
    // Session.
    std::string session;
    // Closed: bit s for set s.
    std::uint32_t closedSets = 0;

    bool operator==(const Message&) const = default;
};

namespace detail {

inline void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

inline void PutText(std::string& out, std::string_view text) {
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>((text.size() >> 8) & 0xFF);
    out += text;
}

class Reader {
public:
    explicit Reader(std::string_view b) : bytes(b) {}
    bool Byte(std::uint8_t& v) {
        if (bytes.empty()) {
            return false;
        }
        v = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        return true;
    }
    bool U32(std::uint32_t& v) {
        v = 0;
        std::uint8_t b = 0;
        for (int i = 0; i < 4; ++i) {
            if (!Byte(b)) {
                return false;
            }
            v |= std::uint32_t{b} << (8 * i);
        }
        return true;
    }
    bool Text(std::string& v, std::size_t limit) {
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        if (!Byte(lo) || !Byte(hi)) {
            return false;
        }
        const std::size_t n = lo | (std::size_t{hi} << 8);
        if (n > limit || n > bytes.size()) {
            return false;
        }
        v.assign(bytes.substr(0, n));
        bytes.remove_prefix(n);
        return true;
    }
    bool Done() const { return bytes.empty(); }

private:
    std::string_view bytes;
};

}  // namespace detail

// One message's bytes; at most kMaxMessage for every message Decode accepts back.
inline std::string Encode(const Message& m) {
    std::string out(1, static_cast<char>(m.kind));
    switch (m.kind) {
        case Kind::Setup:
            out += static_cast<char>(m.valvesOffAtExit ? 1 : 0);
            out += static_cast<char>(m.modelInUse);
            out += static_cast<char>(m.closeCommands.size());
            for (const std::string& c : m.closeCommands) {
                detail::PutText(out, c);
            }
            detail::PutText(out, m.recordFolder);
            break;
        case Kind::State:
            out += static_cast<char>(m.modelInUse);
            out += static_cast<char>(m.beliefs.size());
            for (const Belief b : m.beliefs) {
                out += static_cast<char>(b);
            }
            break;
        case Kind::Valves:
            detail::PutU32(out, m.image);
            detail::PutText(out, m.device);
            break;
        case Kind::Closed:
            detail::PutU32(out, m.closedSets);
            break;
        case Kind::Session:
            detail::PutText(out, m.session);
            break;
        case Kind::LampOpened:
        case Kind::LampClosed:
        case Kind::Goodbye:
            break;
    }
    return out;
}

// The message in bytes, or nothing when they are not one whole message: the guard ignores
// what it cannot read rather than act on half of it.
inline std::optional<Message> Decode(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxMessage) {
        return std::nullopt;
    }
    Message m;
    m.kind = static_cast<Kind>(bytes.front());
    detail::Reader in(bytes.substr(1));
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t n = 0;
    switch (m.kind) {
        case Kind::Setup:
            if (!in.Byte(a) || a > 1 || !in.Byte(b) || !in.Byte(n) || n > kMaxSets ||
                b >= kMaxSets) {
                return std::nullopt;
            }
            m.valvesOffAtExit = a == 1;
            m.modelInUse = b;
            m.closeCommands.resize(n);
            for (std::string& c : m.closeCommands) {
                if (!in.Text(c, kMaxCommand)) {
                    return std::nullopt;
                }
            }
            if (!in.Text(m.recordFolder, kMaxMessage)) {
                return std::nullopt;
            }
            break;
        case Kind::State:
            if (!in.Byte(b) || !in.Byte(n) || n > kMaxSets || b >= kMaxSets) {
                return std::nullopt;
            }
            m.modelInUse = b;
            for (int i = 0; i < n; ++i) {
                if (!in.Byte(a) || a > static_cast<std::uint8_t>(Belief::Closed)) {
                    return std::nullopt;
                }
                m.beliefs.push_back(static_cast<Belief>(a));
            }
            break;
        case Kind::Valves:
            if (!in.U32(m.image) || !in.Text(m.device, 255)) {
                return std::nullopt;
            }
            break;
        case Kind::Closed:
            if (!in.U32(m.closedSets)) {
                return std::nullopt;
            }
            break;
        case Kind::Session:
            if (!in.Text(m.session, kMaxSession)) {
                return std::nullopt;
            }
            break;
        case Kind::LampOpened:
        case Kind::LampClosed:
        case Kind::Goodbye:
            break;
        default:
            return std::nullopt;
    }
    if (!in.Done()) {
        return std::nullopt;
    }
    return m;
}

// The program's beliefs as the guard reads them once the program has gone: a page of
// shared memory both map. The bench thread writes it with plain atomic stores at every
// change, and a crash handler marks the sets it closed, so a shutter step makes no system
// call and wakes nobody; the socket carries only what changes rarely (the setup, the
// lamp's descriptor, the valves, the goodbye).
struct SharedBeliefs {
    std::atomic<std::uint8_t> modelInUse;
    std::atomic<std::uint8_t> beliefs[kMaxSets];
    // Bit s: a crash handler wrote set s's close, for the record the guard writes.
    std::atomic<std::uint32_t> crashClosed;
};
static_assert(std::atomic<std::uint8_t>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// What goes to the lamp when the program can no longer close its shutters itself.
struct Close {
    // The commands one after the other, as they go to the lamp.
    std::string bytes;
    // Each one as sent, by set: the words for the operator and the record.
    std::vector<std::string> commands;
    // Bit s for set s.
    std::uint32_t sets = 0;
};

// Every set believed Open, and the set in use when its shutter is Unknown: the program may
// have died between writing an open and hearing the lamp's reply. A set believed Closed
// gets nothing; a lamp that is mid-exposure on another set is not told to close one it
// never opened.
inline Close CloseFor(const std::vector<std::string>& closeCommands,
                      const std::vector<Belief>& beliefs, int modelInUse) {
    Close out;
    for (std::size_t s = 0; s < closeCommands.size() && s < kMaxSets; ++s) {
        const Belief belief = s < beliefs.size() ? beliefs[s] : Belief::Unknown;
        const bool inUse = static_cast<int>(s) == modelInUse;
        if (belief == Belief::Open || (belief == Belief::Unknown && inUse)) {
            out.bytes += closeCommands[s];
            out.commands.push_back(closeCommands[s]);
            out.sets |= std::uint32_t{1} << s;
        }
    }
    return out;
}

}  // namespace GuardProtocol
