/*
 * Saves a meter's settings to a file or standard output, and writes such a file back to a meter.
 * Both ways open a session and read all the registers first; saving turns them into JSON,
 * restoring compares them with the parsed file to make a plan, shows it, asks, and then sends the
 * plan's requests one by one. What can be refused without the line, such as a missing folder, an
 * unanswerable question or a bad file, is refused before the session opens.
 */
#include "cli/backup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/output.h"
#include "common/text.h"
#include "meter/atomic_file.h"
#include "meter/backup.h"
#include "protocol/frames.h"
#include "protocol/register_names.h"

namespace kvnt::cli {
namespace {

// All 35 registers of the session's meter; says why and gives nothing when they do not come.
std::optional<meter::Registers> readAll(Session& session, const LineOptions& line) {
    const protocol::RequestFrame request = protocol::readRequest(session.id);
    const Exchange exchange = session.master->transact(request);
    if (!exchange.is(protocol::Outcome::Reply)) {
        complain(failureText(exchange, session, line, session.id));
        return std::nullopt;
    }
    // Starts at zero and copies no more than both sides hold, so a length that differs cannot
    // overrun either array.
    meter::Registers registers{};
    std::copy_n(exchange.result.registers.begin(),
                std::min(exchange.result.registers.size(), registers.size()), registers.begin());
    return registers;
}

// A value whose known flag is off shows as its raw number; an empty unit adds no trailing space.
std::string valueText(const meter::ScaledRegister& r) {
    const std::string_view unit = protocol::englishUnit(r.unit);
    return (r.known ? r.text : std::to_string(r.raw)) + (unit.empty() ? "" : " " + std::string(unit));
}

std::string actionText(meter::PlanEntry::Action action) {
    switch (action) {
    case meter::PlanEntry::Action::Write:
        return "write";
    case meter::PlanEntry::Action::Unchanged:
        // printPlan leaves these entries out, so no text is shown for them.
        return "";
    case meter::PlanEntry::Action::KeepCalibration:
        // Calibrations that differ say nothing of whose file it is: it may be this meter's, recalibrated
        // since.
        return "kept: the meter's own calibration (--with-calibration writes the file's)";
    case meter::PlanEntry::Action::KeepOutputMode:
        return "kept: leaving mode 2 would end Modbus answers";
    }
    return {};
}

void printPlan(const meter::RestorePlan& plan, const meter::Registers& target, const meter::Backup& backup,
               const protocol::Catalogue& catalogue) {
    // The meter's registers with the file's settings laid over them: scaling gets a full set, and
    // registers the file does not name keep the meter's value.
    meter::Registers wanted = target;
    for (const auto& [n, raw] : backup.settings) wanted[std::size_t(n)] = raw;
    const meter::ScaledRegisters before = meter::scaledRegisters(target, catalogue);
    const meter::ScaledRegisters after = meter::scaledRegisters(wanted, catalogue);
    std::vector<TextRow> rows;
    for (const meter::PlanEntry& e : plan.entries) {
        if (e.action == meter::PlanEntry::Action::Unchanged) continue;
        const auto n = std::size_t(e.address);
        rows.push_back({std::to_string(e.address),
                        valueText(before[n]) + " (" + std::to_string(e.current) + ")",
                        valueText(after[n]) + " (" + std::to_string(e.wanted) + ")", actionText(e.action),
                        shownRemark(before[n].remark, tableLanguage())});
    }
    // Checked before the header goes in, which would otherwise be printed alone.
    if (rows.empty()) return;
    rows.insert(rows.begin(), TextRow{"register", "now (raw)", "from the file (raw)", "action", "remark"});
    // The table helper puts the register list's headers first: ours stand in their place.
    const std::string table = formatTable(rows, ::isatty(STDOUT_FILENO));
    // Cuts through the first newline. Without a newline, npos + 1 wraps to 0 and the whole text is
    // printed.
    std::fputs(table.substr(table.find('\n') + 1).c_str(), stdout);
}

bool askYes(const std::string& question) {
    std::printf("%s [y/N] ", question.c_str());
    // The prompt ends without a newline, so a line-buffered stdout would hold it back.
    std::fflush(stdout);
    std::string answer;
    // End of input counts as no, like any answer but the three below.
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// All of standard input, up to `maxBytes`; nothing, with the reason, past that or on a read error.
std::optional<std::string> readStandardInput(std::size_t maxBytes, std::string& error) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) return text;
        if (got < 0) {
            // A read that a signal merely interrupted is tried again; once a stop is requested it
            // ends with the error instead.
            if (errno == EINTR && !stopRequested()) continue;
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return std::nullopt;
        }
        text.append(chunk, std::size_t(got));
        // Exactly maxBytes passes and one byte more fails. Checking after each chunk keeps the
        // text within 4096 bytes past the limit.
        if (text.size() > maxBytes) {
            error = "standard input is larger than " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
    }
}

} // namespace

int runBackup(const LineOptions& line, const BackupOptions& options) {
    // "-" is standard output, as for most tools that take a file; what was done goes to standard error.
    const bool toStdout = options.file == "-";
    const std::filesystem::path target(options.file);
    std::error_code error;
    // A bare name such as meter.json has no parent, so the current folder is checked.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (!toStdout && !std::filesystem::is_directory(folder, error)) {
        complain("cannot save to " + options.file + ": no folder " + folder.string());
        return kLineFailed;
    }
    auto session = openSession(line);
    if (!session) return kLineFailed;
    const auto registers = readAll(*session, line);
    if (!registers) return kLineFailed;
    const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const meter::Backup backup = meter::backupOf(*registers, session->id, isoTimeNow());
    if (toStdout) {
        std::string why;
        if (!writeWhole(STDOUT_FILENO, meter::backupJson(backup, catalogue), why)) {
            complain("cannot write to standard output: " + why);
            return kLineFailed;
        }
        std::fprintf(stderr, "kvnt: saved %zu settings of the meter at address %d on %s to standard output\n",
                     backup.settings.size(), session->id, session->port.shown.c_str());
        return kSuccess;
    }
    // An empty string means success; otherwise it is the message to show.
    if (const std::string failed =
            meter::writeFileAtomically(options.file, meter::backupJson(backup, catalogue));
        !failed.empty()) {
        complain(failed);
        return kLineFailed;
    }
    std::printf("saved %zu settings of the meter at address %d on %s to %s\n", backup.settings.size(),
                session->id, session->port.shown.c_str(), common::escapeControls(options.file).c_str());
    return kSuccess;
}

int runRestore(const LineOptions& line, const RestoreOptions& options) {
    // "-" is standard input, which then cannot answer the question as well.
    const bool fromStdin = options.file == "-";
    // The question is printed on standard output and answered on standard input, so both must be a
    // terminal.
    const bool terminal = !fromStdin && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (!options.dryRun && !options.yes && fromStdin) {
        complain("restore -: the file comes on standard input, so nobody can answer the question there: add "
                 "--yes to write, or --dry-run to see what would change");
        return kBadUsage;
    }
    if (!options.dryRun && !options.yes && !terminal) {
        complain("restore: not on a terminal, so nobody can answer the question: add --yes to write, or "
                 "--dry-run to see what would change");
        return kBadUsage;
    }
    const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    std::string readError;
    const auto text = fromStdin ? readStandardInput(meter::kLargestBackupFile, readError)
                                : meter::readWholeFile(options.file, meter::kLargestBackupFile, readError);
    if (!text) {
        complain(readError + "; nothing written");
        return kLineFailed;
    }
    const meter::ParsedBackup parsed = meter::parseBackup(*text, catalogue);
    if (!parsed.backup) {
        complain(options.file + " is refused, " + meter::describeFault(parsed.fault) + ": " + parsed.detail +
                 "; nothing written");
        return kLineFailed;
    }
    const meter::Backup& backup = *parsed.backup;
    auto session = openSession(line);
    if (!session) return kLineFailed;
    // The plan needs the meter's present values, to tell unchanged registers from those to write
    // and to show old beside new.
    const auto target = readAll(*session, line);
    if (!target) return kLineFailed;
    const meter::RestorePlan plan =
        meter::planRestore(backup, *target, session->id,
                           options.calibration ? meter::Calibration::Restore : meter::Calibration::Keep);
    // The time is the file's text, as whoever wrote the file chose it.
    std::printf("file: settings of the meter at address %d, saved %s\n", backup.address,
                common::escapeControls(backup.time).c_str());
    std::printf("meter: address %d on %s%s\n", session->id, session->port.shown.c_str(),
                plan.sameMeter ? " (the meter the file came from)" : "");
    printPlan(plan, *target, backup, catalogue);
    // Comes before the dry run and the question, so neither speaks of 0 registers.
    if (plan.writes() == 0) {
        std::printf("nothing to write: the meter holds the file's settings\n");
        return kSuccess;
    }
    if (options.dryRun) {
        std::printf("dry run: %zu %s be written; nothing written\n", plan.writes(),
                    plan.writes() == 1 ? "register would" : "registers would");
        return kSuccess;
    }
    if (!options.yes &&
        !askYes("write " + std::to_string(plan.writes()) + (plan.writes() == 1 ? " register" : " registers") +
                " to address " + std::to_string(session->id) + "?")) {
        std::printf("nothing written\n");
        // Declining does not count as success, so a caller can tell from the status that the
        // restore was not done.
        return kLineFailed;
    }
    // next() hands out requests until it has none left, and take() gives the run the outcome of
    // the last one. Each request is therefore followed by its take() before the next is asked for,
    // except when the run is abandoned.
    meter::RestoreRun run(plan, session->id);
    while (const auto request = run.next()) {
        const Exchange exchange = session->master->transact(*request);
        // A lost line or an interrupt ends the run at once instead of trying the remaining
        // requests; other failures go to take() with the exchange's result, and the loop asks
        // next() how to go on.
        if (exchange.line == LineEnd::Lost || exchange.line == LineEnd::Interrupted) {
            complain(failureText(exchange, *session, line, session->id));
            run.abandon();
            break;
        }
        run.take(exchange.result);
    }
    // Printed after an abandoned run too; the status is success only when the report says the
    // restore is complete.
    std::fputs(meter::describe(run.report()).c_str(), stdout);
    return run.report().complete() ? kSuccess : kLineFailed;
}

} // namespace kvnt::cli
