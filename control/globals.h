#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/accumulator.h"
#include "protocol/catalogue.h"
#include "protocol/frames.h"

namespace kvnt::control {

// The state that several handlers share. Everything runs on the window thread, so nothing is locked.
struct Globals {
    std::optional<protocol::RequestFrame> requestFrame; // the request built last; none before the first
    protocol::RxState rx;
    protocol::Catalogue catalogue;
    std::int32_t writePending = 0; // 1 from the end of a list edit until its value is written
    std::int32_t editRow = 0;      // row of the last edited cell: the register to write
    std::int32_t writeValue = 0;   // the value to write, clamped before it is sent
};

void initGlobals(Globals& globals);
// The request built last.
void rememberRequest(Globals& globals, const protocol::RequestFrame& frame);
void releaseGlobals(Globals& globals);

} // namespace kvnt::control
