#pragma once

#include "sim/meter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvnt::sim {

// One request of a recorded trace and the frames that came back after it, until the next request.
struct RecordedExchange {
    Bytes request;
    std::vector<Bytes> replies; // as recorded, faults included; none: the meter stayed silent
};

// A master's frame trace: "HH:MM:SS.mmm TX 01 03 ..." and "HH:MM:SS.mmm RX 01 03 46 ... (note)", the
// time also as an ISO date-time or left out. Any other line is not a frame and is skipped, and so are
// RX frames before the first TX.
std::vector<RecordedExchange> parseRecording(std::string_view text);
// Reads and parses FILE; nullopt with `error` set when it cannot be read or holds no request.
std::optional<std::vector<RecordedExchange>> readRecording(const std::string& path, std::string& error);

} // namespace kvnt::sim
