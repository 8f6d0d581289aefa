#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "meter/registers.h"
#include "meter/time_to_go.h"

// The battery's extremes since a reset the user chose, kept in a file of their own across runs.
namespace kvnt::meter {

struct Extreme {
    double value = 0.0;
    std::int64_t atMs = 0; // when, in milliseconds since 1970 (UTC)
};

struct History {
    std::int64_t sinceMs = 0;                  // the reset
    std::optional<Extreme> lowestCharge;       // %, the deepest discharge
    std::optional<Extreme> highestVoltage;     // V
    std::optional<Extreme> lowestVoltage;      // V
    std::optional<Extreme> highestDischarge;   // A, positive
    std::optional<Extreme> highestCharge;      // A, the magnitude of the charging current
    std::optional<Extreme> highestTemperature; // ℃
};

// One good reply taken in: true when an extreme moved (the file then needs saving).
bool takeReading(History& history, const ScaledRegisters& registers, WallTime at);

std::string historyJson(const History& history);
// Nothing, and the reason in `error`, for a file that is not a whole history.
std::optional<History> parseHistory(std::string_view text, std::string& error);

// The history file that remembers it between runs. Every change is written at once and atomically.
class HistoryStore {
public:
    explicit HistoryStore(std::string path);
    // Reads the file; a missing file is an empty history since `now`, a broken one is kept aside as
    // PATH.broken, or PATH.broken.2 and on when that is taken (nothing the user had is deleted), and the
    // history starts again.
    void load(WallTime now);
    // The error of the last write, "" when it succeeded.
    const std::string& take(const ScaledRegisters& registers, WallTime at);
    // The same without writing: true when a mark moved and the file is behind (save() writes it).
    bool note(const ScaledRegisters& registers, WallTime at);
    // Clears behind() only when the file was written: a failed write (a full disk) is tried again.
    const std::string& save();
    bool behind() const { return m_behind; }
    const std::string& reset(WallTime at);
    const History& history() const { return m_history; }
    const std::string& path() const { return m_path; }
    const std::string& lastError() const { return m_error; }

private:
    std::string m_path;
    History m_history;
    std::string m_error;
    bool m_behind = false; // a mark moved since the file was last written
};

// $XDG_CONFIG_HOME/KVNT_B2/history.json (~/.config when unset; %APPDATA% on Windows); the folder is
// created. Reads the environment.
std::string defaultHistoryPath();

} // namespace kvnt::meter
