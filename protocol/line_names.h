#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/reply.h"

namespace kvnt::protocol {

// A name in both of the program's languages: English, as the engine, kvnt and the trace say it, and the
// designed window's Chinese. Both are string literals, so data() is a NUL-terminated text.
struct LineName {
    std::string_view english;
    std::string_view chinese;
};

// The one table of what is wrong with a reply and of the meter's exception codes; describe() and
// exceptionName() give its English, the window shows it in the language it shows.
LineName faultNames(ReplyFault fault);
LineName exceptionNames(std::uint8_t code);

// The English of one of the table's Chinese names: what the window's English translation shows.
std::optional<std::string_view> englishLineName(std::string_view chinese);

} // namespace kvnt::protocol
