#pragma once

#include <QString>

#include <cstdint>

#include "protocol/reply.h"

namespace kvnt::tools {

// The translation context of the line's names: the window's English translator takes them from the core's
// table (protocol/line_names.h), as the command line and the trace say them.
inline constexpr const char* kLineTextsContext = "kvnt::tools::LineTexts";

// What is wrong with a damaged reply, and the name of a meter's exception, in the window's language.
QString faultName(protocol::ReplyFault fault);
QString exceptionName(std::uint8_t code);
// An exception code as two upper-case hex digits, as the frame log and kvnt print it: 10 gives "0A".
QString exceptionCodeText(std::uint8_t code);

} // namespace kvnt::tools
