#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/rows.h"

// The command line's text formats, for the tools: the CSV of `kvnt poll --csv`, its time stamps and the
// hex of `kvnt --trace`. The only file of tools/ that knows where they live.
namespace kvnt::tools::formats {

// "time", then each shown register's remark and unit; ends with a line break.
std::string csvHeader();
// The time field, then each register's value as a plain number; ends with a line break.
std::string csvLine(const std::string& time, const protocol::RegisterValues& values);
// ISO 8601 local time with milliseconds and the UTC offset, as `kvnt poll` stamps its lines.
std::string isoTimeNow();
// "01 03 00 00".
std::string hexBytes(std::span<const std::uint8_t> bytes);

} // namespace kvnt::tools::formats
