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

// A JSON string, by the one writer of them (meter::json::quoted): the backup, the history and kvnt quote
// alike.
std::string jsonString(std::string_view text);

// A catalogue unit in ASCII, for names in files and on a plain terminal: "℃" gives "C", "%" "pct",
// "秒" "s"; "次" (a count) and "" give "".
std::string asciiUnit(std::string_view unit);

// A register's column name: its key, then "_" and the ASCII unit when it has one ("voltage_V").
std::string columnKey(int n, std::string_view unit);

// {"id":..,["time":..,]"registers":[{"key","address","raw","value","unit","remark"},..]}; with `all`
// registers 12 to 34 follow with key, address, raw and remark. No time member when `time` is empty. The
// power's value carries the current's sign (meter::signedPower); its raw stays as the meter sent it.
std::string replyJson(std::uint8_t id, const std::string& time, const protocol::RegisterValues& values,
                      std::span<const std::uint16_t> registers, const protocol::Catalogue& catalogue,
                      bool all);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);
enum class HeaderStyle {
    Keys,    // "time,device_address,...,voltage_V,current_A,temperature_C,...": ASCII, for programs
    Remarks, // "time", then each remark with its unit in parentheses, as the catalogue has them
};
// The header for csvLine's fields; ends with a line break.
std::string csvHeader(const protocol::RegisterValues& values, HeaderStyle style = HeaderStyle::Keys);
// The same for the twelve shown registers of the default catalogue: what a new CSV file starts with.
std::string csvHeader(HeaderStyle style = HeaderStyle::Keys);
// The time, then each register's plain number, the power with the current's sign; ends with a line break.
std::string csvLine(const std::string& time, const protocol::RegisterValues& values);

} // namespace kvnt::record
