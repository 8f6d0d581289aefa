/*
 * Writes trace lines to standard error when enabled: a frame as direction and hex bytes, or a free
 * note, each after the clock time.
 */
#include "cli/trace.h"

#include <cstdio>

namespace kvnt::cli {

void Trace::frame(std::string_view direction, std::span<const std::uint8_t> bytes,
                  std::string_view note) const {
    if (!m_enabled) return;
    std::string line = clockText() + ' ' + std::string(direction) + ' ' + hexBytes(bytes);
    if (!note.empty()) line += " (" + std::string(note) + ')';
    line += '\n';
    // One call writes the whole line, so another thread's output cannot fall inside it.
    std::fputs(line.c_str(), stderr);
}

void Trace::note(std::string_view text) const {
    if (!m_enabled) return;
    const std::string line = clockText() + " -- " + std::string(text) + '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace kvnt::cli
