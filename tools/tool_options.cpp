/*
 * Loads three line options from the settings store once, then serves them from members. Each
 * setter ignores an unchanged value, otherwise updates the member, writes the store and emits, in
 * that order, so a slot reading the getter sees the new value.
 */
#include "tools/tool_options.h"

#include "control/io/settings_store.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace kvnt::tools {
namespace {

// "1" is on; anything else, a missing value included, is off.
bool flagIn(const io::SettingsStore& store, const char* key) {
    return store.text(key).value_or("") == "1";
}

std::chrono::milliseconds heldToRange(std::chrono::milliseconds gap) {
    return std::clamp(gap, std::chrono::milliseconds(0), ToolOptions::kLongestFrameGap);
}

// Whole milliseconds in decimal digits; anything else, a missing value included, is the default.
std::chrono::milliseconds gapIn(const io::SettingsStore& store, const char* key) {
    const std::string text = store.text(key).value_or("");
    long long ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // Parsing stops at the first character that is no digit, so "20ms" or a leading space gives
    // zero.
    if (text.empty() || end != text.data() + text.size()) return std::chrono::milliseconds(0);
    // An overlong number passes the check above but leaves ms at 0, so its sign picks the nearer
    // end.
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? std::chrono::milliseconds(0) : ToolOptions::kLongestFrameGap;
    if (error != std::errc()) return std::chrono::milliseconds(0);
    // "5000" becomes 1000; "-5" goes through -1 to 0.
    return heldToRange(std::chrono::milliseconds(std::clamp<long long>(ms, -1, 1'000'000)));
}

} // namespace

ToolOptions::ToolOptions(io::SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_retry(flagIn(store, kRetryKey)),
      m_skipOwnEcho(flagIn(store, kSkipOwnEchoKey)), m_frameGap(gapIn(store, kFrameGapKey)) {}

void ToolOptions::setFrameGap(std::chrono::milliseconds gap) {
    // Held before comparing, so 5000 while the gap is already 1000 writes and emits nothing.
    gap = heldToRange(gap);
    if (gap == m_frameGap) return;
    m_frameGap = gap;
    m_store.setText(kFrameGapKey, std::to_string(gap.count()));
    emit frameGapChanged(gap);
}

void ToolOptions::setRetryEnabled(bool on) {
    if (on == m_retry) return;
    m_retry = on;
    m_store.setText(kRetryKey, on ? "1" : "0");
    emit retryChanged(on);
}

void ToolOptions::setSkipOwnEcho(bool on) {
    if (on == m_skipOwnEcho) return;
    m_skipOwnEcho = on;
    m_store.setText(kSkipOwnEchoKey, on ? "1" : "0");
    emit skipOwnEchoChanged(on);
}

} // namespace kvnt::tools
