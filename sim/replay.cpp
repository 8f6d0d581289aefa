/*
 * Reads a recorded frame trace into a list of exchanges, each a request with the replies that
 * followed it. readRecording loads the file and passes its text to parseRecording, which takes
 * each line apart into words, steps over a time stamp and decodes the hex bytes. Lines that don't
 * fit are skipped without an error; a file that yields no request at all is refused.
 */
#include "sim/replay.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvnt::sim {

namespace {

// The words are views into `line` and stay valid only as long as the text behind it. None is ever
// empty, which parseRecording relies on when it looks at a word's first character.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        const std::size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

// True when `text` starts with `pattern`, where '9' stands for any digit and every other character for
// itself; `text` then continues after it.
bool take(std::string_view& text, std::string_view pattern) {
    // Nothing is removed from `text` until the whole pattern has matched, so a caller can try one
    // pattern after another.
    if (text.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    text.remove_prefix(pattern.size());
    return true;
}

// HH:MM:SS with an optional fraction at the start of `text`, which then continues after it.
bool timeOfDay(std::string_view& text) {
    // Checks the shape only, not the range: "99:99:99" passes as a time.
    if (!take(text, "99:99:99")) return false;
    if (take(text, ".") || take(text, ","))
        while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    return true;
}

bool isTime(std::string_view text) {
    return timeOfDay(text) && text.empty();
}

bool isDate(std::string_view text) {
    return take(text, "9999-99-99") && text.empty();
}

// 2026-12-30T05:14:54.123+01:00, ...Z, ...+0100, or none.
bool isDateTime(std::string_view text) {
    if (!take(text, "9999-99-99T") || !timeOfDay(text)) return false;
    if (text.empty() || text == "Z") return true;
    if (text.front() != '+' && text.front() != '-') return false;
    text.remove_prefix(1);
    // The longer forms come first: "99" tried first would take "01" from "01:00" and leave ":00"
    // behind, failing a valid offset.
    return (take(text, "99:99") || take(text, "9999") || take(text, "99")) && text.empty();
}

std::optional<std::uint8_t> hexByte(std::string_view word) {
    if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        !std::isxdigit(static_cast<unsigned char>(word[1])))
        return std::nullopt;
    const auto digit = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    };
    // The first digit fills the upper four bits: "4D" gives 4 * 16 + 13 = 77.
    return std::uint8_t(digit(word[0]) << 4 | digit(word[1]));
}

} // namespace

std::vector<RecordedExchange> parseRecording(std::string_view text) {
    std::vector<RecordedExchange> exchanges;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        const auto w = words(line);
        std::size_t at = 0;
        // A time stamp is optional: if none is recognised, `at` stays 0 and a line starting
        // directly with TX or RX still counts.
        if (w.size() >= 2 && isDate(w[0]) && isTime(w[1]))
            at = 2;
        else if (!w.empty() && (isTime(w[0]) || isDateTime(w[0])))
            at = 1;
        if (at >= w.size() || (w[at] != "TX" && w[at] != "RX")) continue;
        const bool request = w[at] == "TX";
        Bytes frame;
        bool isFrame = true;
        for (std::size_t i = at + 1; i < w.size(); ++i) {
            if (w[i].front() == '(') break; // a note: "(bad CRC)", "(echo)", "(stray, dropped)"
            const auto byte = hexByte(w[i]);
            if (!byte) {
                isFrame = false;
                break;
            }
            frame.push_back(*byte);
        }
        // One word that is not a hex pair discards the whole line, not just the rest of it.
        if (!isFrame || frame.empty()) continue;
        // An RX line before the first TX has no request to belong to and is dropped.
        if (request)
            exchanges.push_back({std::move(frame), {}});
        else if (!exchanges.empty())
            exchanges.back().replies.push_back(std::move(frame));
    }
    return exchanges;
}

std::optional<std::vector<RecordedExchange>> readRecording(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // The temporary string ends with this statement; the result outlives it because the frames
    // hold copies of the bytes.
    auto exchanges = parseRecording(all.str());
    if (exchanges.empty()) {
        error = path + " holds no request (lines like \"12:00:00.000 TX 01 03 00 00 00 23 04 13\")";
        return std::nullopt;
    }
    return exchanges;
}

} // namespace kvnt::sim
