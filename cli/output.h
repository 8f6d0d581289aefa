#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/rows.h"
#include "record/reply_text.h"
#include "record/time_stamp.h"

namespace kvnt::cli {

using TextRow = std::array<std::string, protocol::kColumns>;

// The twelve rows as the window shows them, then with `all` registers 12 to 34: raw value, bytes,
// address and remark, and no scaled value.
std::vector<TextRow> tableRows(const protocol::Rows& rows, std::span<const std::uint16_t> registers,
                               const protocol::Catalogue& catalogue, bool all);

// Columns padded to their widths on screen (a CJK character takes two cells) when `aligned`,
// otherwise separated by tabs, for scripts. The header line comes first.
std::string formatTable(const std::vector<TextRow>& rows, bool aligned);

// The records are the shared ones, so that a recording from the window gives the same bytes.
using record::csvField;
using record::csvHeader;
using record::csvLine;
using record::isoTimeNow;
using record::jsonString;
using record::plainNumber;
using record::replyJson;

} // namespace kvnt::cli
