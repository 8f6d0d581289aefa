#pragma once

#include <QString>

#include <cstdint>

#include "protocol/reply.h"

namespace kvnt::tools {

// What is wrong with a damaged reply, and the name of a meter's exception, in the window's language. The
// command line and the trace keep the line engine's English names; the English captions are those names.
QString faultName(protocol::ReplyFault fault);
QString exceptionName(std::uint8_t code);

} // namespace kvnt::tools
