#include "cli/trace.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kvnt::cli {

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

LocalTime localTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    LocalTime local;
    local.milliseconds =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    localtime_r(&seconds, &local.fields);
    return local;
}

std::string clockText() {
    const LocalTime local = localTimeNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.fields.tm_hour, local.fields.tm_min,
                  local.fields.tm_sec, local.milliseconds);
    return text;
}

void Trace::frame(std::string_view direction, std::span<const std::uint8_t> bytes,
                  std::string_view note) const {
    if (!m_enabled) return;
    std::string line = clockText() + ' ' + std::string(direction) + ' ' + hexBytes(bytes);
    if (!note.empty()) line += " (" + std::string(note) + ')';
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace kvnt::cli
