/*
 * Turns a meter's setting registers into a JSON file and back, and writes such a file to a meter
 * step by step. parseBackup accepts only a complete set of settings within the catalogue's limits;
 * planRestore compares it with the target's registers and gives each setting an action. RestoreRun
 * takes just the planned writes and alternates a write with a read of the same register, doing no
 * I/O itself: its owner passes each result from next() to take(). The first failure ends the run,
 * and its report says which registers were confirmed and which were not written.
 */
#include "meter/backup.h"

#include "common/text.h"
#include "meter/json.h"
#include "protocol/register_names.h"
#include "protocol/reply.h"

namespace kvnt::meter {
namespace {

// A register past the end of a catalogue table gives an empty text; a negative one becomes a huge
// index and ends the same way. The static string keeps the returned reference valid.
const std::string& entry(const std::vector<std::string>& table, int n) {
    static const std::string kEmpty;
    return std::size_t(n) < table.size() ? table[std::size_t(n)] : kEmpty;
}

ParsedBackup refused(FileFault fault, std::string detail) {
    ParsedBackup parsed;
    parsed.fault = fault;
    parsed.detail = std::move(detail);
    return parsed;
}

std::string exceptionText(std::uint8_t code) {
    return "exception " + common::hexText(code, 2) + " (" + std::string(protocol::exceptionName(code)) + ")";
}

// Registers 3 and 7 give "3, 7"; an empty list gives "none", so the sentence around it still
// reads.
std::string registerList(const std::vector<int>& registers) {
    std::string text;
    for (const int n : registers) text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text.empty() ? "none" : text;
}

} // namespace

// The map orders settings by register number, and both the file and the restore plan follow that
// order.
Backup backupOf(const Registers& registers, std::uint8_t address, std::string time) {
    Backup backup;
    backup.address = address;
    backup.time = std::move(time);
    for (int n = 0; n < kRegisterCount; ++n)
        if (isSetting(n)) backup.settings[n] = registers[std::size_t(n)];
    return backup;
}

// Values are written raw, so no scaling or rounding stands between saving and restoring. Unit and
// name are for the reader of the file: parseBackup checks their type but does not use them.
std::string backupJson(const Backup& backup, const protocol::Catalogue& catalogue) {
    std::string text = "{\n";
    text += "  \"format\": " + json::quoted(kBackupFormat) + ",\n";
    text += "  \"version\": " + std::to_string(kBackupVersion) + ",\n";
    text += "  \"address\": " + std::to_string(backup.address) + ",\n";
    text += "  \"time\": " + json::quoted(backup.time) + ",\n";
    text += "  \"registers\": [";
    bool first = true;
    for (const auto& [n, raw] : backup.settings) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        text += first ? "\n" : ",\n";
        first = false;
        text += "    {\"register\": " + std::to_string(n) + ", \"raw\": " + std::to_string(raw) +
                ", \"unit\": " + json::quoted(std::string(protocol::englishUnit(entry(catalogue.units, n)))) +
                ", \"name\": " + json::quoted(entry(catalogue.remarks, n)) + "}";
    }
    text += "\n  ]\n}\n";
    return text;
}

// Checks run from the outside in: size, JSON syntax, format, version, then the fields. The first
// one to fail decides the fault, so a file of another kind is called foreign before its missing
// fields could make it look damaged.
ParsedBackup parseBackup(std::string_view text, const protocol::Catalogue& catalogue) {
    if (text.size() > kLargestBackupFile)
        return refused(FileFault::Foreign,
                       "larger than any settings file (" + std::to_string(text.size()) + " bytes)");
    const json::Parsed parsed = json::parse(text);
    if (!parsed.value)
        return refused(FileFault::NotJson,
                       "not JSON: " + parsed.error + " at byte " + std::to_string(parsed.offset));
    const json::Value& root = *parsed.value;
    const json::Value* format = root.find("format");
    if (!format || !format->isString() || format->text != kBackupFormat)
        return refused(FileFault::Foreign, "no \"format\": \"" + std::string(kBackupFormat) + "\"");
    const json::Value* version = root.find("version");
    const auto versionNumber = version ? version->integer() : std::nullopt;
    // A version that is absent, not an integer or below 1 counts as damage. A higher one than
    // kBackupVersion is turned away before the other fields are read, as a later format need not
    // share their meaning.
    if (!versionNumber || *versionNumber < 1) return refused(FileFault::Damaged, "no valid \"version\"");
    if (*versionNumber > kBackupVersion)
        return refused(FileFault::NewerVersion, "format version " + std::to_string(*versionNumber) +
                                                    "; this program reads version " +
                                                    std::to_string(kBackupVersion));
    Backup backup;
    backup.version = int(*versionNumber);
    const json::Value* address = root.find("address");
    const auto addressNumber = address ? address->integer() : std::nullopt;
    if (!addressNumber || *addressNumber < 0 || *addressNumber > 247)
        return refused(FileFault::Damaged, "no meter address from 0 to 247");
    backup.address = std::uint8_t(*addressNumber);
    const json::Value* time = root.find("time");
    if (!time || !time->isString()) return refused(FileFault::Damaged, "no \"time\"");
    backup.time = time->text;
    const json::Value* registers = root.find("registers");
    if (!registers || registers->kind != json::Value::Kind::Array)
        return refused(FileFault::Damaged, "no \"registers\" list");
    for (const json::Value& item : registers->items) {
        const json::Value* number = item.find("register");
        const json::Value* raw = item.find("raw");
        const auto numberGiven = number ? number->integer() : std::nullopt;
        const auto rawGiven = raw ? raw->integer() : std::nullopt;
        if (!numberGiven || !rawGiven)
            return refused(FileFault::Damaged, "an entry without a register number and raw value");
        // Plain copies: past the check above the optimiser would still take the optionals for unset.
        const std::int64_t n = *numberGiven;
        const std::int64_t value = *rawGiven;
        // The range is tested on the 64-bit number before it is narrowed: 4294967297 would
        // otherwise become register 1 on the usual platforms.
        if (n < 0 || n >= kRegisterCount || !isSetting(int(n)))
            return refused(FileFault::Damaged, "register " + std::to_string(n) + " is not a setting");
        // Either text may be left out; if present it must be a string.
        for (const char* key : {"unit", "name"})
            if (const json::Value* words = item.find(key); words && !words->isString())
                return refused(FileFault::Damaged,
                               "register " + std::to_string(n) + ": \"" + key + "\" is not a text");
        // The upper limit comes from the catalogue's text for this register. With no entry there
        // the text is empty and reads as 0, so only the raw value 0 passes.
        const std::int32_t limit = common::textToInt(entry(catalogue.maxLimits, int(n)));
        if (value < 0 || value > limit)
            return refused(FileFault::Damaged, "register " + std::to_string(n) + " holds " +
                                                   std::to_string(value) + ", outside 0 to " +
                                                   std::to_string(limit));
        // emplace() leaves an existing entry alone and reports false, so a repeated register is
        // refused instead of one value silently winning.
        if (!backup.settings.emplace(int(n), std::uint16_t(value)).second)
            return refused(FileFault::Damaged, "register " + std::to_string(n) + " appears twice");
    }
    // Entries may come in any order. Together with the checks above, this makes the map hold each
    // setting register exactly once, so a file can't restore just part of a meter.
    for (int n = 0; n < kRegisterCount; ++n)
        if (isSetting(n) && !backup.settings.contains(n))
            return refused(FileFault::Damaged, "register " + std::to_string(n) + " is missing");
    ParsedBackup ok;
    ok.backup = std::move(backup);
    return ok;
}

// Each comparison adds 1 or 0.
std::size_t RestorePlan::writes() const {
    std::size_t count = 0;
    for (const PlanEntry& e : entries) count += e.action == PlanEntry::Action::Write;
    return count;
}

RestorePlan planRestore(const Backup& backup, const Registers& target, std::uint8_t targetAddress,
                        Calibration calibration) {
    RestorePlan plan;
    // Starts from the address and is cleared by a calibration value that is missing or different.
    // It is information for the caller: the actions below depend on the `calibration` argument
    // instead.
    plan.sameMeter = backup.address == targetAddress;
    for (const int n : {reg::kVoltageCalibration, reg::kSecondVoltageCalibration}) {
        const auto it = backup.settings.find(n);
        plan.sameMeter =
            plan.sameMeter && it != backup.settings.end() && it->second == target[std::size_t(n)];
    }
    for (const auto& [n, wanted] : backup.settings) {
        PlanEntry e;
        e.address = n;
        e.current = target[std::size_t(n)];
        e.wanted = wanted;
        // The tests are in order of precedence. The address register is never planned for writing,
        // even when the values differ, because RestoreRun sends all its requests to one fixed
        // address. Equal values come next, so a calibration register that already matches is
        // Unchanged under either choice. An output mode is written only when the wanted one is
        // kModbusOutputMode.
        if (n == reg::kAddress || e.current == e.wanted)
            e.action = PlanEntry::Action::Unchanged;
        else if (isCalibration(n) && calibration == Calibration::Keep)
            e.action = PlanEntry::Action::KeepCalibration;
        else if (n == reg::kOutputMode && wanted != kModbusOutputMode)
            e.action = PlanEntry::Action::KeepOutputMode;
        else
            e.action = PlanEntry::Action::Write;
        plan.entries.push_back(e);
    }
    return plan;
}

// Copies the registers and values it needs, so the plan does not have to outlive the run.
RestoreRun::RestoreRun(const RestorePlan& plan, std::uint8_t address) : m_address(address) {
    for (const PlanEntry& e : plan.entries)
        if (e.action == PlanEntry::Action::Write) m_writes.push_back({e.address, e.wanted});
}

// Changes nothing: asking twice gives the same request until take() or abandon() moves the run on.
std::optional<protocol::RequestFrame> RestoreRun::next() const {
    if (m_stopped || m_index >= m_writes.size()) return std::nullopt;
    const Write& w = m_writes[m_index];
    if (m_readingBack) return protocol::readRequest(m_address, std::uint16_t(w.address), 1);
    return protocol::writeRequest(m_address, w.address, w.value);
}

// Suppose 3, 5 and 7 are planned and 3 is confirmed. A fault on the write of 5 gives failedAt 5
// and notWritten 5, 7; a fault on its read-back leaves only 7 in notWritten. m_readingBack and
// m_index must therefore still describe the failed exchange when this is called.
void RestoreRun::stop(StepFault fault) {
    m_stopped = true;
    m_report.fault = fault;
    if (m_index < m_writes.size()) {
        m_report.failedAt = m_writes[m_index].address;
        m_report.failedOnReadBack = m_readingBack;
        for (std::size_t i = m_index + 1; i < m_writes.size(); ++i)
            m_report.notWritten.push_back(m_writes[i].address);
        // A refused or unanswered write did not land; an echoed one whose read-back failed did.
        if (!m_readingBack)
            m_report.notWritten.insert(m_report.notWritten.begin(), m_writes[m_index].address);
    }
}

// Does nothing once the run has stopped or finished, so a line closing later cannot replace the
// real outcome.
void RestoreRun::abandon() {
    if (!m_stopped && m_index < m_writes.size()) stop(StepFault::LineFailed);
}

// Each planned write needs two calls: the first accepts the echo, the second compares the
// read-back. m_index advances only after the second, so next() asks about the same register in
// between.
void RestoreRun::take(const protocol::ExchangeResult& result) {
    if (m_stopped || m_index >= m_writes.size()) return;
    switch (result.outcome) {
    case protocol::Outcome::Reply:
        break;
    case protocol::Outcome::Exception:
        m_report.exceptionCode = result.exceptionCode;
        return stop(StepFault::Refused);
    case protocol::Outcome::Damaged:
        m_report.replyFault = result.fault;
        return stop(StepFault::Damaged);
    case protocol::Outcome::NoAnswer:
    // Without a reply there is neither an echo nor a value to check, so this stops the run as
    // silence does.
    case protocol::Outcome::Sent:
        return stop(StepFault::NoAnswer);
    }
    const Write& w = m_writes[m_index];
    // The echo alone does not count as written; the register enters the report after its value has
    // been read back.
    if (!m_readingBack) {
        m_readingBack = true;
        return;
    }
    // One register was asked for; this also guards the index 0 used below.
    if (result.registers.size() != 1) return stop(StepFault::Damaged);
    if (result.registers[0] != w.value) {
        m_report.readBack = result.registers[0];
        return stop(StepFault::ReadBackDiffers);
    }
    m_report.written.push_back(w.address);
    m_readingBack = false;
    ++m_index;
}

std::string describeFault(FileFault fault) {
    switch (fault) {
    case FileFault::None:
        return "readable";
    case FileFault::NotJson:
        return "not a JSON file";
    case FileFault::Foreign:
        return "not a meter settings file";
    case FileFault::NewerVersion:
        return "made by a newer version of this program";
    case FileFault::Damaged:
        return "damaged";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Meant for a finished run: one still under way also has no failedAt and no fault, and would be
// described as complete. An empty plan reads "none", followed by the sentence that every planned
// register was written.
std::string describe(const RestoreReport& report) {
    std::string text = "written and read back: " + registerList(report.written) + "\n";
    if (!report.failedAt) {
        if (report.fault == StepFault::None) text += "every planned register was written\n";
        return text;
    }
    const std::string where = "register " + std::to_string(*report.failedAt);
    switch (report.fault) {
    case StepFault::Refused:
        text += "stopped at " + where + ": the meter refused it with " + exceptionText(report.exceptionCode);
        break;
    case StepFault::NoAnswer:
        text += "stopped at " + where + ": no answer" + (report.failedOnReadBack ? " to the read-back" : "");
        break;
    case StepFault::Damaged:
        // Both exchanges of a register can fail this way; failedOnReadBack tells which one did.
        text += "stopped at " + where + ": a damaged " + (report.failedOnReadBack ? "read-back" : "echo") +
                " (" + std::string(protocol::describe(report.replyFault)) + ")";
        break;
    case StepFault::ReadBackDiffers:
        text += "stopped at " + where + ": the write was echoed, but the meter reads back " +
                std::to_string(report.readBack);
        break;
    case StepFault::LineFailed:
        text += "stopped at " + where + ": the line closed";
        break;
    case StepFault::None:
        break;
    }
    text += "\nnot written: " + registerList(report.notWritten) + "\n";
    return text;
}

} // namespace kvnt::meter
