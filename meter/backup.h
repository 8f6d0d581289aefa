#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"

// A meter's settings in a file, and putting them back: one path for the window and the command line.
namespace kvnt::meter {

inline constexpr std::string_view kBackupFormat = "kvnt-meter-settings";
inline constexpr int kBackupVersion = 1;
// No settings file comes anywhere near this; a larger one is not ours.
inline constexpr std::size_t kLargestBackupFile = 256 * 1024;

struct Backup {
    int version = kBackupVersion;
    std::uint8_t address = 1;              // the meter's address when it was saved
    std::string time;                      // when it was saved, as the saver wrote it
    std::map<int, std::uint16_t> settings; // raw value of every setting register, by register
};

// The settings of a meter that answered at `address` with `registers`.
Backup backupOf(const Registers& registers, std::uint8_t address, std::string time);
// The file's text: format and version, address, time, then each setting with its remark and unit.
std::string backupJson(const Backup& backup, const protocol::Catalogue& catalogue);

enum class FileFault {
    None,
    NotJson,      // not a JSON document at all
    Foreign,      // JSON, but not a settings file of this program
    NewerVersion, // a later format than this program reads
    Damaged,      // our format, with a field missing or out of range
};
struct ParsedBackup {
    std::optional<Backup> backup;
    FileFault fault = FileFault::None;
    std::string detail; // what exactly, in English, for messages and logs
};
ParsedBackup parseBackup(std::string_view text, const protocol::Catalogue& catalogue);

enum class Calibration {
    Keep,    // calibration stays as the target has it, unless it is the meter the file came from
    Restore, // the user chose to write the file's calibration to this meter
};

struct PlanEntry {
    enum class Action {
        Write,
        Unchanged,
        KeepCalibration, // another meter's hardware values: not written without the explicit choice
        KeepOutputMode,  // leaving Modbus mode would end the restore's own link
    };
    int address = 0;
    std::uint16_t current = 0; // what the target holds now
    std::uint16_t wanted = 0;  // what the file holds
    Action action = Action::Unchanged;
};

struct RestorePlan {
    std::vector<PlanEntry> entries; // every setting of the file, in register order
    // The address and both calibration values agree: the file was saved from this meter.
    bool sameMeter = false;
    std::size_t writes() const;
};

RestorePlan planRestore(const Backup& backup, const Registers& target, std::uint8_t targetAddress,
                        Calibration calibration);

// Why a restore stopped.
enum class StepFault { None, Refused, NoAnswer, Damaged, ReadBackDiffers, LineFailed };

struct RestoreReport {
    std::vector<int> written;      // echoed and read back as written
    std::vector<int> notWritten;   // planned writes never sent because the restore stopped first
    std::optional<int> failedAt;   // the register where it stopped
    bool failedOnReadBack = false; // the write was echoed, the read-back was not as it should be
    StepFault fault = StepFault::None;
    std::uint8_t exceptionCode = 0;                               // for Refused
    protocol::ReplyFault replyFault = protocol::ReplyFault::None; // for Damaged
    std::uint16_t readBack = 0;                                   // for ReadBackDiffers
    bool complete() const { return fault == StepFault::None && notWritten.empty() && !failedAt; }
};

// The restore as steps: each planned write (function 06, the engine checks the echo), then a read of
// that register; the first refusal or failure ends it. Driven by whoever owns the line: ask next(), run
// that exchange, hand its result to take(), until next() gives nothing.
class RestoreRun {
public:
    RestoreRun(const RestorePlan& plan, std::uint8_t address);
    std::optional<protocol::RequestFrame> next() const;
    void take(const protocol::ExchangeResult& result);
    // The line went away before the exchange from next() ended.
    void abandon();
    bool done() const { return !next().has_value(); }
    const RestoreReport& report() const { return m_report; }

private:
    void stop(StepFault fault);

    struct Write {
        int address;
        std::uint16_t value;
    };
    std::vector<Write> m_writes;
    std::uint8_t m_address;
    std::size_t m_index = 0;
    bool m_readingBack = false;
    bool m_stopped = false;
    RestoreReport m_report;
};

// In English, for the command line and the log: what was written, where it stopped and why.
std::string describe(const RestoreReport& report);
std::string describeFault(FileFault fault);

} // namespace kvnt::meter
