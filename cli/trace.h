#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/text.h"
#include "record/time_stamp.h"

namespace kvnt::cli {

using common::hexBytes;
using record::clockText;

// --trace: every frame on the line, one per line on standard error. Off unless enabled.
class Trace {
public:
    explicit Trace(bool enabled = false) : m_enabled(enabled) {}
    bool enabled() const { return m_enabled; }
    // direction is "TX" or "RX"; note, when not empty, follows in parentheses.
    void frame(std::string_view direction, std::span<const std::uint8_t> bytes,
               std::string_view note = {}) const;
    // A line about the line itself, between the frames: "HH:MM:SS.mmm -- text".
    void note(std::string_view text) const;

private:
    bool m_enabled = false;
};

} // namespace kvnt::cli
