// zelk-guard acts on what arrives on its socket: a message it accepts must be one the
// program could have sent, and the close it chooses from it must be made of its commands.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "guard/GuardProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto message = GuardProtocol::Decode(bytes);
    if (!message) {
        return 0;
    }
    if (GuardProtocol::Encode(*message) != bytes) {
        std::abort();
    }
    const GuardProtocol::Close close =
        GuardProtocol::CloseFor(message->closeCommands, message->beliefs, message->modelInUse);
    std::size_t length = 0;
    for (const std::string& c : close.commands) {
        length += c.size();
    }
    if (length != close.bytes.size() ||
        close.commands.size() != static_cast<std::size_t>(__builtin_popcount(close.sets))) {
        std::abort();
    }
    return 0;
}
