/*
 * Keeps the extremes of a battery's readings, each with its time, and stores them in a small JSON
 * file. HistoryStore::load comes first, since it discards what is in memory. Readings then enter
 * through take(), which saves when an extreme moved or an earlier change is still unsaved, or
 * through note(), which leaves the saving to a later call. m_behind carries that debt between
 * calls, and m_error holds the outcome of the last load or save.
 */
#include "meter/history.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "meter/atomic_file.h"
#include "meter/json.h"

namespace kvnt::meter {
namespace {

constexpr std::string_view kHistoryFormat = "kvnt-battery-history";
constexpr int kHistoryVersion = 1;
constexpr std::size_t kLargestHistoryFile = 64 * 1024;

std::int64_t millisecondsOf(WallTime at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Replaces `slot` when there is none yet or `value` goes past it in the direction `higher`.
bool extend(std::optional<Extreme>& slot, double value, std::int64_t atMs, bool higher) {
    // An equal value does not count, so the time stays that of the first occurrence and a steady
    // reading causes no new save.
    if (slot && (higher ? value <= slot->value : value >= slot->value)) return false;
    slot = Extreme{value, atMs};
    return true;
}

// Ties a JSON key to the member it fills, through a pointer to member.
struct Field {
    const char* key;
    std::optional<Extreme> History::*slot;
};
// Writer and parser both walk this table, so a new extreme added here is saved and loaded by both;
// takeReading must still be taught to fill it. Changing a key makes the values in existing files
// go unread.
constexpr Field kFields[] = {
    {"lowestCharge", &History::lowestCharge},   {"highestVoltage", &History::highestVoltage},
    {"lowestVoltage", &History::lowestVoltage}, {"highestDischarge", &History::highestDischarge},
    {"highestCharge", &History::highestCharge}, {"highestTemperature", &History::highestTemperature},
};

// The first of PATH.broken, PATH.broken.2, PATH.broken.3, ... that is free: an earlier broken file
// stays where it is.
std::string asideName(const std::string& path) {
    std::string name = path + ".broken";
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(name, ignored); ++n) {
        // Gives up once the name ending in ".broken.10000" is taken as well; load() treats the
        // empty result as being unable to keep the file.
        if (n > 10000) return {};
        name = path + ".broken." + std::to_string(n);
    }
    return name;
}

// Six significant digits: 12.345678 is stored as 12.3457, so a reloaded extreme can differ
// slightly from the one measured. Large values get an exponent, which JSON also allows.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

// Quantities not marked known are skipped, so they cannot set a false extreme.
bool takeReading(History& history, const ScaledRegisters& r, WallTime at) {
    const std::int64_t ms = millisecondsOf(at);
    bool moved = false;
    const ScaledRegister& soc = r[reg::kStateOfCharge];
    const ScaledRegister& voltage = r[reg::kVoltage];
    const ScaledRegister& current = r[reg::kCurrent];
    const ScaledRegister& temperature = r[reg::kTemperature];
    if (soc.known) moved |= extend(history.lowestCharge, soc.value, ms, false);
    if (voltage.known) {
        // The first known voltage fills both slots, as each is still empty. The |= form runs every
        // extend() even when `moved` is already true.
        moved |= extend(history.highestVoltage, voltage.value, ms, true);
        moved |= extend(history.lowestVoltage, voltage.value, ms, false);
    }
    if (current.known) {
        // The sign separates the directions: a current of -12.5 is kept as a highest charge of
        // 12.5, while 0 touches neither slot.
        if (current.value > 0) moved |= extend(history.highestDischarge, current.value, ms, true);
        if (current.value < 0) moved |= extend(history.highestCharge, -current.value, ms, true);
    }
    if (temperature.known) moved |= extend(history.highestTemperature, temperature.value, ms, true);
    return moved;
}

std::string historyJson(const History& history) {
    std::string text = "{\n  \"format\": " + json::quoted(kHistoryFormat) +
                       ",\n  \"version\": " + std::to_string(kHistoryVersion) +
                       ",\n  \"since\": " + std::to_string(history.sinceMs);
    for (const Field& f : kFields) {
        const std::optional<Extreme>& slot = history.*(f.slot);
        // An extreme not yet seen is left out, and parseHistory leaves the slot of an absent key
        // empty.
        if (!slot) continue;
        text += ",\n  " + json::quoted(f.key) + ": {\"value\": " + numberText(slot->value) +
                ", \"at\": " + std::to_string(slot->atMs) + "}";
    }
    return text + "\n}\n";
}

std::optional<History> parseHistory(std::string_view text, std::string& error) {
    const json::Parsed parsed = json::parse(text);
    if (!parsed.value) {
        error = "not JSON: " + parsed.error;
        return std::nullopt;
    }
    const json::Value& root = *parsed.value;
    const json::Value* format = root.find("format");
    const json::Value* version = root.find("version");
    const json::Value* since = root.find("since");
    // An integer() that yields nothing compares unequal to the version number, so a version of the
    // wrong type is refused here too.
    if (!format || format->text != kHistoryFormat || !format->isString() || !version ||
        version->integer() != kHistoryVersion || !since || !since->integer()) {
        error = "not a battery history of this version";
        return std::nullopt;
    }
    History history;
    history.sinceMs = *since->integer();
    for (const Field& f : kFields) {
        const json::Value* item = root.find(f.key);
        if (!item) continue;
        const json::Value* value = item->find("value");
        const json::Value* at = item->find("at");
        // One malformed extreme refuses the whole file, so a partly read history never replaces
        // the one in memory.
        if (!value || !value->number() || !at || !at->integer()) {
            error = std::string("\"") + f.key + "\" is not a value with its time";
            return std::nullopt;
        }
        history.*(f.slot) = Extreme{*value->number(), *at->integer()};
    }
    return history;
}

HistoryStore::HistoryStore(std::string path) : m_path(std::move(path)) {}

// Begins with an empty history dated `now`, so the store is usable whichever way this returns. A
// file that does not exist is the normal first start and sets no error.
void HistoryStore::load(WallTime now) {
    m_history = History{};
    m_history.sinceMs = millisecondsOf(now);
    m_error.clear();
    m_behind = false;
    std::error_code missing;
    if (!std::filesystem::exists(m_path, missing)) return;
    std::string error;
    const auto text = readWholeFile(m_path, kLargestHistoryFile, error);
    std::optional<History> loaded;
    if (text) loaded = parseHistory(*text, error);
    if (loaded) {
        m_history = *loaded;
        return;
    }
    // An unusable file is moved aside because the next save writes to the same path and would
    // replace it. The fresh history stays in use.
    m_error = error;
    const std::string aside = asideName(m_path);
    std::error_code failed;
    if (!aside.empty()) std::filesystem::rename(m_path, aside, failed);
    if (aside.empty() || failed)
        m_error += "; cannot keep it aside" + (failed ? ": " + failed.message() : std::string());
    else
        m_error += "; kept as " + aside;
}

const std::string& HistoryStore::save() {
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    // writeFileAtomically needs the folder to exist. An error here is ignored, since the write
    // that follows then fails and gives the reason.
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    m_error = writeFileAtomically(m_path, historyJson(m_history));
    // Cleared only on success: after a failed take() or reset() the next take() tries again, even
    // if its reading moves nothing.
    if (m_error.empty()) m_behind = false;
    return m_error;
}

const std::string& HistoryStore::take(const ScaledRegisters& registers, WallTime at) {
    // note() has to run first, as it is what takes the reading in. With nothing moved and nothing
    // owed the disk is left alone.
    if (!note(registers, at) && !m_behind) {
        m_error.clear();
        return m_error;
    }
    return save();
}

bool HistoryStore::note(const ScaledRegisters& registers, WallTime at) {
    const bool moved = takeReading(m_history, registers, at);
    // Once set, this survives later readings that move nothing, until a save succeeds or load()
    // starts over.
    m_behind = m_behind || moved;
    return moved;
}

const std::string& HistoryStore::reset(WallTime at) {
    m_history = History{};
    m_history.sinceMs = millisecondsOf(at);
    // Set before saving, so that if the write fails the next take() still replaces the old file.
    m_behind = true;
    return save();
}

// A variable that is set but empty counts as unset. Away from Windows, XDG_CONFIG_HOME wins over
// HOME, to which ".config" is added; with no variable usable the path is relative to the current
// directory.
std::string defaultHistoryPath() {
    std::filesystem::path base;
#ifdef _WIN32
    if (const char* appData = std::getenv("APPDATA"); appData && *appData) base = appData;
#else
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
#endif
    if (base.empty()) base = ".";
    return (base / "KVNT_B2" / "history.json").string();
}

} // namespace kvnt::meter
