#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace kvnt::cli {

// Bytes as upper-case hex pairs separated by blanks: "01 03 00 00".
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The local time now, split into its calendar fields and the milliseconds past the second.
struct LocalTime {
    std::tm fields{};
    int milliseconds = 0;
};
LocalTime localTimeNow();

// Local wall-clock time of day with milliseconds: "HH:MM:SS.mmm".
std::string clockText();

// --trace: every frame on the line, one per line on standard error. Off unless enabled.
class Trace {
public:
    explicit Trace(bool enabled = false) : m_enabled(enabled) {}
    bool enabled() const { return m_enabled; }
    // direction is "TX" or "RX"; note, when not empty, follows in parentheses.
    void frame(std::string_view direction, std::span<const std::uint8_t> bytes,
               std::string_view note = {}) const;

private:
    bool m_enabled = false;
};

} // namespace kvnt::cli
