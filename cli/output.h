#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/rows.h"

namespace kvnt::cli {

using TextRow = std::array<std::string, protocol::kColumns>;

// The twelve rows as the window shows them, then with `all` registers 12 to 34: raw value, bytes,
// address and remark, and no scaled value.
std::vector<TextRow> tableRows(const protocol::Rows& rows, std::span<const std::uint16_t> registers,
                               const protocol::Catalogue& catalogue, bool all);

// Columns padded to their widths on screen (a CJK character takes two cells) when `aligned`,
// otherwise separated by tabs, for scripts. The header line comes first.
std::string formatTable(const std::vector<TextRow>& rows, bool aligned);

// A register's scaled value as a plain number ("12.34", "-0.5", "1"); empty when the window shows none.
std::string plainNumber(const protocol::RegisterValue& value);

std::string jsonString(std::string_view text);

// {"id":..,["time":..,]"registers":[{"address","raw","value","unit","remark"},..]}; with `all` registers
// 12 to 34 follow with address, raw and remark.
std::string replyJson(std::uint8_t id, const std::string& time, const protocol::RegisterValues& values,
                      std::span<const std::uint16_t> registers, const protocol::Catalogue& catalogue,
                      bool all);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);
std::string csvHeader(const protocol::RegisterValues& values);
std::string csvLine(const std::string& time, const protocol::RegisterValues& values);

// ISO 8601 local time with milliseconds and the UTC offset: 2026-12-30T05:14:54.123+01:00.
std::string isoTimeNow();

} // namespace kvnt::cli
