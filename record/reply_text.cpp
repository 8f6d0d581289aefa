/*
 * Renders one decoded meter reply as a JSON object, or as a CSV header and a CSV line. Both value
 * writers copy the register values, let meter::signPower adjust the copy and print through
 * plainNumber, so the two formats agree on sign and digits. Header and line walk the same array in
 * the same order, which keeps each field under its heading.
 */
#include "record/reply_text.h"

#include <vector>

#include "common/text.h"
#include "meter/json.h"
#include "meter/registers.h"
#include "protocol/register_names.h"

namespace kvnt::record {

std::string plainNumber(const protocol::RegisterValue& value) {
    if (!value.scaledKnown) return {};
    // The cast also turns -0.0 into a plain 0.
    if (value.decimals <= 0) return common::decimalText(static_cast<std::int64_t>(value.scaled));
    return protocol::formatFixed(value.scaled, value.decimals);
}

std::string jsonString(std::string_view text) {
    return meter::json::quoted(text);
}

std::string asciiUnit(std::string_view unit) {
    struct Spelling {
        std::string_view unit;
        std::string_view ascii;
    };
    static constexpr Spelling kSpellings[] = {{"℃", "C"}, {"%", "pct"}, {"秒", "s"}, {"次", ""}};
    for (const Spelling& spelling : kSpellings)
        if (unit == spelling.unit) return std::string(spelling.ascii);
    // A unit outside the table passes through unchanged, so a new non-ASCII unit needs an entry
    // above for column keys to stay ASCII.
    return std::string(unit);
}

std::string columnKey(int n, std::string_view unit) {
    std::string key(protocol::registerName(n).key);
    if (const std::string ascii = asciiUnit(unit); !ascii.empty()) key += "_" + ascii;
    return key;
}

std::string replyJson(std::uint8_t id, const std::string& time, const protocol::RegisterValues& shown,
                      std::span<const std::uint16_t> registers, const protocol::Catalogue& catalogue,
                      bool all) {
    protocol::RegisterValues values = shown;
    meter::signPower(values);
    std::string json = "{\"id\":" + std::to_string(id);
    if (!time.empty()) json += ",\"time\":" + jsonString(time);
    json += ",\"registers\":[";
    for (std::size_t n = 0; n < values.size(); ++n) {
        const auto& value = values[n];
        const std::string number = plainNumber(value);
        if (n > 0) json += ',';
        // An empty number would leave invalid JSON after "value":, so it becomes a bare null.
        json += "{\"key\":" + jsonString(protocol::registerName(int(n)).key) +
                ",\"address\":" + std::to_string(n) + ",\"raw\":" + std::to_string(value.raw) +
                ",\"value\":" + (number.empty() ? "null" : number) + ",\"unit\":" + jsonString(value.unit) +
                ",\"remark\":" + jsonString(value.remark) + "}";
    }
    if (all) {
        // Starts after the shown registers and stops at the shorter of registers and remarks, so a
        // short reply gives fewer entries instead of reading past its end.
        for (std::size_t n = values.size(); n < registers.size() && n < catalogue.remarks.size(); ++n)
            json += ",{\"key\":" + jsonString(protocol::registerName(int(n)).key) +
                    ",\"address\":" + std::to_string(n) + ",\"raw\":" + std::to_string(registers[n]) +
                    ",\"value\":null,\"unit\":null,\"remark\":" + jsonString(catalogue.remarks[n]) + "}";
    }
    return json + "]}";
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // Doubling an inner quote tells it from the closing one: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvHeader(const protocol::RegisterValues& values, HeaderStyle style) {
    std::string line = "time";
    for (std::size_t n = 0; n < values.size(); ++n) {
        const auto& value = values[n];
        // Remark and unit are joined before quoting, so a remark with a comma keeps its
        // parentheses inside the quotes.
        if (style == HeaderStyle::Keys)
            line += "," + columnKey(int(n), value.unit);
        else
            line +=
                "," + csvField(value.unit.empty() ? value.remark : value.remark + " (" + value.unit + ")");
    }
    return line + "\n";
}

std::string csvHeader(HeaderStyle style) {
    // The header names remarks, keys and units only: zeros stand in for the registers.
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    // registerValues also writes decimals entries into the catalogue, so it gets a local copy.
    const std::vector<std::uint16_t> zeros(protocol::kRegisterCount, 0);
    return csvHeader(protocol::registerValues(zeros, catalogue), style);
}

std::string csvLine(const std::string& time, const protocol::RegisterValues& shown) {
    protocol::RegisterValues values = shown;
    meter::signPower(values);
    std::string line = csvField(time);
    // A register without a scaled value still gets its comma; otherwise the later fields would
    // shift left.
    for (const auto& value : values) line += "," + plainNumber(value);
    return line + "\n";
}

} // namespace kvnt::record
