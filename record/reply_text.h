#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/catalogue.h"
#include "protocol/rows.h"

namespace kvnt::record {

// A register's scaled value as a plain number ("12.34", "-0.5", "1"); empty when the list shows none.
std::string plainNumber(const protocol::RegisterValue& value);

// A JSON string: quotes and backslashes escaped, control characters as \u00XX, other bytes as they are.
std::string jsonString(std::string_view text);

// {"id":..,["time":..,]"registers":[{"address","raw","value","unit","remark"},..]}; with `all` registers
// 12 to 34 follow with address, raw and remark. No time member when `time` is empty.
std::string replyJson(std::uint8_t id, const std::string& time, const protocol::RegisterValues& values,
                      std::span<const std::uint16_t> registers, const protocol::Catalogue& catalogue,
                      bool all);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);
// "time", then each register's remark with its unit in parentheses; ends with a line break.
std::string csvHeader(const protocol::RegisterValues& values);
// The time, then each register's plain number; ends with a line break.
std::string csvLine(const std::string& time, const protocol::RegisterValues& values);

} // namespace kvnt::record
