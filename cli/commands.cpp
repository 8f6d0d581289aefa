#include "cli/commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "cli/addresses.h"
#include "cli/master.h"
#include "cli/mqtt.h"
#include "cli/output.h"
#include "cli/poll_outputs.h"
#include "cli/poller.h"
#include "cli/port.h"
#include "common/text.h"
#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "protocol/register_names.h"
#include "protocol/reply.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Standard output, checked: a failed write (disk full, a closed pipe, a device gone) is said with the
// system's reason, and the caller stops.
bool writeOut(const std::string& text) {
    std::string why;
    if (writeWhole(STDOUT_FILENO, text, why)) return true;
    complain("cannot write to standard output: " + why);
    return false;
}

std::string exceptionName(std::uint8_t code) {
    return std::string(protocol::exceptionName(code));
}

std::string attemptsText(int attempts) {
    return std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
}

std::string countsText(const protocol::LineCounters& c) {
    return std::to_string(c.replies) + " replies, " + std::to_string(crcErrors(c)) + " CRC errors, " +
           std::to_string(c.noAnswers) + " timeouts, " + std::to_string(c.retries) + " retries, " +
           std::to_string(otherFaults(c)) + " other faults, " + std::to_string(c.exceptions) + " exceptions";
}

Exchange readRegisters(Master& master, std::uint8_t id, std::uint16_t start, std::uint16_t count) {
    const protocol::RequestFrame request = protocol::readRequest(id, start, count);
    return master.transact(request);
}

void noteRetries(const protocol::LineCounters& counters) {
    if (counters.retries > 0)
        complain("note: " + std::to_string(counters.retries) + " retries (" + countsText(counters) + ")");
}

} // namespace

// The words for an exchange that brought no usable reply.
std::string failureText(const Exchange& exchange, const Session& session, const LineOptions& line,
                        std::uint8_t id) {
    const std::string who = "address " + std::to_string(id) + " on " + session.port.shown;
    if (exchange.line == LineEnd::Lost) {
        if (session.master && !session.master->closedBecause().empty())
            return "the line closed: " + session.master->closedBecause();
        return portProblemMessage(io::lossProblem(session.port.device), session.port);
    }
    if (exchange.line == LineEnd::Interrupted) return "interrupted";
    const protocol::ExchangeResult& result = exchange.result;
    switch (result.outcome) {
    case protocol::Outcome::Reply:
    case protocol::Outcome::Sent:
        return {};
    case protocol::Outcome::Exception:
        return "the meter at " + who + " answered with exception " +
               common::hexText(result.exceptionCode, 2) + " (" + exceptionName(result.exceptionCode) + ")";
    case protocol::Outcome::NoAnswer: {
        const long longestWait = std::chrono::ceil<std::chrono::milliseconds>(result.longestWait).count();
        return "no answer from " + who + " after " + attemptsText(result.attempts) +
               (line.fixedTimeoutMs
                    ? " (timeout " + std::to_string(*line.fixedTimeoutMs) + " ms each)"
                    : " (waiting up to " + std::to_string(longestWait > 0 ? longestWait : line.maxTimeoutMs) +
                          " ms each)");
    }
    case protocol::Outcome::Damaged:
        return "no valid reply from " + who + " after " + attemptsText(result.attempts) +
               " (the last reply: " + std::string(protocol::describe(result.fault)) + ")";
    }
    return {};
}

// The window's saved port and address stand in for --port and --id when they are not given.
std::optional<Session> openSession(const LineOptions& line, bool needsPort, PortWait wait) {
    Session session;
    session.trace = Trace(line.trace);
    const SavedSelections saved;
    std::string portText = line.port;
    if (portText.empty()) portText = savedPortText(saved);
    session.port = resolvePort(portText, saved);
    session.ids = line.ids.empty() ? std::vector<std::uint8_t>{savedAddress(saved)} : line.ids;
    session.id = session.ids.front();
    if (!needsPort) return session;
    session.master = std::make_unique<Master>(
        session.trace,
        MasterSettings{.timeout = std::chrono::milliseconds(line.fixedTimeoutMs.value_or(line.maxTimeoutMs)),
                       .retries = line.retries,
                       .delay = std::chrono::milliseconds(line.delayMs),
                       .learnTimeout = !line.fixedTimeoutMs,
                       .echo = line.echo,
                       .frameGap = std::chrono::milliseconds(line.frameGapMs),
                       .quietAfterNoAnswer = line.quietAfterNoAnswer});
    OpenResult opened = session.master->open(session.port.device, line.baud);
    if (opened.failure == io::PortFailure::NoSuchDevice && wait == PortWait::UntilItAppears) {
        complain(session.port.shown + " is not there yet; waiting for it to appear (Ctrl-C to stop)");
        const auto appeared = session.master->openWhenItAppears();
        if (!appeared) return std::nullopt; // stopped
        opened = *appeared;
        if (opened.failure == io::PortFailure::None) complain(session.port.shown + " is there; polling");
    }
    if (opened.failure != io::PortFailure::None) {
        complain(openFailureMessage(opened, session.port));
        return std::nullopt;
    }
    return session;
}

// Messages carry texts from files, peers and the system: no control character reaches the terminal.
void complain(const std::string& message) {
    const std::string shown = common::escapeControls(message, common::Newlines::Keep);
    std::fprintf(stderr, "kvnt: %s\n", shown.c_str());
}

int runRead(const LineOptions& line, const ReadOptions& options) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    const Exchange exchange = readRegisters(*session->master, session->id, 0, protocol::kRegisterCount);
    if (!exchange.is(protocol::Outcome::Reply)) {
        complain(failureText(exchange, *session, line, session->id));
        return kLineFailed;
    }
    noteRetries(session->master->counters());
    const auto registers = exchange.result.registers;
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    if (options.json) {
        const auto values = protocol::registerValues(registers, catalogue);
        return writeOut(replyJson(session->id, isoTimeNow(), values, registers, catalogue, options.all) +
                        "\n")
                   ? kSuccess
                   : kLineFailed;
    }
    const auto rows = protocol::decodeRegisters(registers, catalogue);
    const TableLanguage language = tableLanguage();
    return writeOut(formatTable(tableRows(rows, registers, catalogue, options.all, language),
                                ::isatty(STDOUT_FILENO), language))
               ? kSuccess
               : kLineFailed;
}

namespace {

// The first line of a regular file, up to 64 KiB; empty for anything else (a device such as /dev/full
// reads without end) or when it cannot be read (the open says why).
std::string firstLineOf(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return {};
    std::ifstream file(path, std::ios::binary);
    std::string first(64 * 1024, '\0');
    file.read(first.data(), std::streamsize(first.size()));
    first.resize(std::size_t(file.gcount()));
    return first.substr(0, first.find('\n'));
}

bool endsWithNewline(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || file.tellg() <= 0) return true;
    file.seekg(-1, std::ios::end);
    return file.get() == '\n';
}

// kvnt serve's web side, told of each poll as it happens.
class ObserverPart : public PollPart {
public:
    ObserverPart(PollObserver& observer, bool reconnect) : m_observer(observer), m_reconnect(reconnect) {}
    bool take(const PolledReading& reading) override {
        if (reading.registers)
            m_observer.reply(reading.id, *reading.registers);
        else
            m_observer.failure(reading.id, reading.outcome, reading.why);
        return true;
    }
    void lineChanged(LineEvent event, const std::string& why) override {
        if (event == LineEvent::Lost && m_reconnect) m_observer.lineLost(why);
    }

private:
    PollObserver& m_observer;
    bool m_reconnect;
};

} // namespace

int runPoll(const LineOptions& line, const PollOptions& options) {
    auto session = openSession(line, true, options.waitForPort ? PortWait::UntilItAppears : PortWait::No);
    if (!session) return stopRequested() ? kSuccess : kLineFailed;
    PollConsole console(STDOUT_FILENO, STDERR_FILENO);
    const bool live = !options.json && !options.observer &&
                      (options.watch || (options.csvFile.empty() && console.outOnTerminal()));
    // One meter keeps the one-meter CSV columns, so that its files stay as they were.
    const bool bus = session->ids.size() > 1;

    // Each line goes out whole, in one write: a stop, a full disk or a lost device at any moment leaves
    // the file ending with a complete line.
    LineFile csvFile;
    std::string csvName = options.csvFile;
    if (options.csvFile == "-") {
        // As for most tools that take a file: the lines go to standard output, on a terminal too.
        csvFile.adopt(STDOUT_FILENO);
        csvName = "standard output";
    } else if (!options.csvFile.empty()) {
        // Lines with an id column under a header without one (or the other way round) would put every
        // value under the wrong name.
        const std::string first = firstLineOf(options.csvFile);
        // Lines appended to some other file would be glued to its last line and mixed with its data.
        if (!first.empty() && !first.starts_with("time,")) {
            complain("--csv: " + options.csvFile +
                     " is not a CSV file of kvnt's (its first line is not kvnt's header); give another file");
            return kBadUsage;
        }
        if (!first.empty() && first.starts_with("time,id,") != bus) {
            complain("--csv: " + options.csvFile +
                     (bus ? " has no id column, and several meters need one"
                          : " has an id column (several meters)") +
                     "; give another file");
            return kBadUsage;
        }
        std::string why;
        if (!csvFile.open(options.csvFile, why)) {
            complain("cannot open " + options.csvFile + " for appending: " + why);
            return kLineFailed;
        }
        // A last line cut short (the power went mid-write) is ended, so the next one starts a line.
        if (!first.empty() && !endsWithNewline(options.csvFile) && !csvFile.writeLine("\n", why)) {
            complain("cannot write to " + options.csvFile + ": " + why);
            return kLineFailed;
        }
    } else if (!live && !options.json && options.mqtt.empty() && options.metrics.address.empty() &&
               !options.observer) {
        csvFile.adopt(STDOUT_FILENO);
        csvName = "standard output";
    }
    CsvOutput csv(console, csvFile, csvName, bus);
    if (!csv.writeHeader(options.header)) return kLineFailed;

    MqttOutput mqtt(console);
    if (!options.mqtt.empty()) {
        std::string error;
        if (!mqtt.start(options, session->ids, error)) {
            complain(error);
            return kLineFailed;
        }
    }
    MetricsOutput metrics;
    if (!options.metrics.address.empty()) {
        std::string error;
        if (!metrics.start(options.metrics, session->ids, error)) {
            complain(error);
            return kLineFailed;
        }
    }
    JsonLinesOutput json(console);
    LiveView view(console, bus);
    PollNotes notes(console, session->port.shown, options.reconnect);

    Poller poller(*session, line,
                  {.interval = std::chrono::duration<double>(options.intervalSeconds),
                   .rounds = options.count,
                   .reconnect = options.reconnect});
    if (csvFile.isOpen()) poller.add(csv);
    if (options.json) poller.add(json);
    if (live) poller.add(view);
    if (!options.mqtt.empty()) poller.add(mqtt);
    if (!options.metrics.address.empty()) poller.add(metrics);
    poller.add(notes); // what went wrong is said after what went out
    std::optional<ObserverPart> observer;
    if (options.observer) {
        poller.add(observer.emplace(*options.observer, options.reconnect));
        options.observer->polling(&poller);
    }
    const Poller::End end = poller.run();
    if (options.observer) options.observer->polling(nullptr);
    if (mqtt.refused()) return kLineFailed;

    console.clearStatus();
    const long rounds = poller.rounds();
    const protocol::LineCounters counters = session->master->counters();
    std::string summary =
        std::to_string(rounds) +
        (bus ? (rounds == 1 ? " round: " : " rounds: ") : (rounds == 1 ? " poll: " : " polls: ")) +
        countsText(counters);
    long delivered = 0;
    if (!options.mqtt.empty()) {
        // What is still queued goes out now, or not at all.
        delivered = mqtt.flush(std::chrono::milliseconds(2000));
        summary += "; " + std::to_string(delivered) + " published to " + mqtt.where();
    }
    if (bus)
        for (const std::uint8_t id : poller.ids())
            summary += "\n  address " + std::to_string(id) + ": " + countsText(poller.counters(id));
    complain(summary);
    if (end == Poller::End::LineLost || console.outputFailed()) return kLineFailed;
    long good = 0;
    for (const std::uint8_t id : poller.ids()) {
        good += poller.goodReplies(id);
        if (poller.goodReplies(id) == 0)
            complain("no good reply from address " + std::to_string(id) + " on " + session->port.shown);
    }
    if (good == 0) return kLineFailed;
    if (!options.mqtt.empty() && delivered == 0) {
        complain("nothing reached the MQTT broker " + mqtt.where());
        return kLineFailed;
    }
    return kSuccess;
}

std::string guardedRegisterWarning(int reg) {
    // Value or not: what some value of the register risks.
    return meter::guardWarning(reg, meter::guardOf(reg, -1));
}

std::int64_t writeLimit(int reg) {
    return meter::writeLimit(reg);
}

namespace {

// A raw value in the register's unit: 1200 with 1 decimal is "120.0 Ah".
std::string scaledText(std::int64_t raw, int decimals, const std::string& unit) {
    const std::string text = meter::rawInUnit(raw, decimals);
    return unit.empty() ? text : text + " " + unit;
}

} // namespace

int runWrite(const LineOptions& line, const WriteOptions& options) {
    const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const int reg = options.reg;
    const std::int64_t limit = meter::writeLimit(reg);
    int decimals = std::max(meter::catalogueDecimals(reg), 0);
    // kvnt speaks English: 秒 is s.
    const std::string unit(protocol::englishUnit(catalogue.units.at(std::size_t(reg))));
    const std::string option = options.value ? "--value" : "--scaled";

    std::optional<Session> session;
    std::string decimalsNote;
    if (!options.value && meter::decimalsFollowRegister2(reg)) {
        // The meter moves this register's point as its value grows, and says where in register 2: a
        // value typed with the catalogue's decimals could be off by ten.
        if (options.dryRun) {
            decimalsNote = "register " + std::to_string(reg) + " takes the decimals register 2 gives it; a " +
                           "dry run reads nothing and goes by " + std::to_string(decimals);
        } else {
            session = openSession(line);
            if (!session) return kLineFailed;
            const Exchange format = readRegisters(*session->master, session->id, meter::reg::kFormat, 1);
            if (!format.is(protocol::Outcome::Reply) || format.result.registers.size() != 1) {
                complain("not written: register " + std::to_string(reg) +
                         " takes the decimals register 2 gives it, and register 2 could not be read: " +
                         failureText(format, *session, line, session->id));
                return kLineFailed;
            }
            decimals = meter::decimalsOf(reg, format.result.registers[0]);
        }
    }

    std::int64_t requested = options.value.value_or(0);
    if (!options.value) {
        // The settings form reads typed values by the same rule, with the same refusals.
        const meter::TypedValue typed = meter::typedValue(options.scaled, reg, decimals);
        const bool outOfRange = typed.fault == meter::ScaledTextFault::BelowZero ||
                                typed.fault == meter::ScaledTextFault::AboveLimit;
        if (!typed.raw && !(outOfRange && options.clamp)) {
            complain("--scaled: " + meter::describe(typed, options.scaled, unit) +
                     (outOfRange ? " of register " + std::to_string(reg) + ", which takes 0 to " +
                                       std::to_string(limit) + " (" + scaledText(0, decimals, unit) + " to " +
                                       scaledText(limit, decimals, unit) + "); --clamp writes the nearest " +
                                       "value instead"
                                 : ""));
            return kBadUsage;
        }
        requested = typed.raw.value_or(typed.asked);
    }
    const std::string range = "0 to " + std::to_string(limit) +
                              (decimals > 0 || !unit.empty() ? " (" + scaledText(0, decimals, unit) + " to " +
                                                                   scaledText(limit, decimals, unit) + ")"
                                                             : "");
    std::int32_t written = std::int32_t(requested);
    if (requested < 0 || requested > limit) {
        if (!options.clamp) {
            complain(option + ": " + std::to_string(requested) +
                     (requested < 0 ? " is below 0" : " is above the limit " + std::to_string(limit)) +
                     " of register " + std::to_string(reg) + ", which takes " + range +
                     "; --clamp writes the nearest value instead");
            return kBadUsage;
        }
        written = std::int32_t(std::clamp<std::int64_t>(requested, 0, limit));
    }
    const std::string warning = meter::guardWarning(reg, meter::guardOf(reg, written));
    if (!warning.empty() && !options.yes && !options.dryRun) {
        complain(warning + ".\nAdd --yes to write it anyway.");
        return kBadUsage;
    }

    if (!session) session = openSession(line, !options.dryRun);
    if (!session) return kLineFailed;
    const protocol::RequestFrame request = protocol::writeRequest(session->id, reg, written);
    const protocol::RegisterName& name = protocol::registerName(reg);
    std::string text = "register:  " + std::to_string(reg) + " " + std::string(name.key) + " (" +
                       std::string(name.englishName) + "), " + range + "\n";
    if (written != requested)
        text += "clamped:   " + std::to_string(requested) + " is outside " + range + "; " +
                std::to_string(written) + " instead\n";
    text += "value:     " + std::to_string(written) +
            (decimals > 0 || !unit.empty() ? " (" + scaledText(written, decimals, unit) + ")" : "") + "\n";
    text += "frame:     " + hexBytes(request) + "\n";
    if (!warning.empty()) text += "note:      " + warning + "\n";
    if (!decimalsNote.empty()) text += "note:      " + decimalsNote + "\n";
    if (options.dryRun) {
        text += "dry run:   would write " + std::to_string(written) + " to register " + std::to_string(reg) +
                " at address " + std::to_string(session->id) + "; nothing sent" +
                (!warning.empty() && !options.yes ? " (a real write needs --yes)" : "") + "\n";
        return writeOut(text) ? kSuccess : kLineFailed;
    }
    Master& master = *session->master;
    const std::uint8_t id = session->id;
    if (line.echo == protocol::EchoMode::Auto) {
        // A write's echo from an adapter that hears itself looks exactly like the meter's confirmation;
        // a read first tells the two apart, and shows what the register held.
        const Exchange before = readRegisters(master, id, std::uint16_t(reg), 1);
        if (before.is(protocol::Outcome::Reply))
            text += "before:    " + std::to_string(before.result.registers.at(0)) + "\n";
        else if (!before.is(protocol::Outcome::Exception)) {
            writeOut(text);
            complain("not written: the meter did not answer a read of register " + std::to_string(reg) +
                     " first: " + failureText(before, *session, line, id));
            return kLineFailed;
        }
    }
    if (!writeOut(text)) return kLineFailed;
    const Exchange echo = master.transact(request);
    if (echo.is(protocol::Outcome::Exception)) {
        complain("the meter refused the write: " + failureText(echo, *session, line, id));
        return kLineFailed;
    }
    if (!echo.is(protocol::Outcome::Reply)) {
        complain("the write was not confirmed (the meter may or may not hold " + std::to_string(written) +
                 "): " + failureText(echo, *session, line, id));
        return kLineFailed;
    }
    text = "written:   " + std::to_string(written) + ", confirmed by the meter's echo\n";
    // A write to register 0 moves the meter to its new address at once.
    const std::uint8_t readAddress = reg == 0 ? std::uint8_t(written) : id;
    if (reg == 0)
        text += "new address: " + std::to_string(written) + " (use --id " + std::to_string(written) +
                " from now on)\n";
    if (meter::guardOf(reg, written) == meter::Guard::LeavesModbus) {
        text += "mode:      the meter now leaves Modbus mode and no longer answers; send \"QRMZ\" with "
                "'kvnt mode-switch' to bring it back\n";
        return writeOut(text) ? kSuccess : kLineFailed;
    }
    if (!writeOut(text)) return kLineFailed;
    const Exchange back = readRegisters(master, readAddress, std::uint16_t(reg), 1);
    if (!back.is(protocol::Outcome::Reply)) {
        complain("read back failed: " + failureText(back, *session, line, readAddress));
        return kLineFailed;
    }
    noteRetries(master.counters());
    const std::uint16_t held = back.result.registers.at(0);
    if (held != written) {
        writeOut("read back: " + std::to_string(held) + ", not " + std::to_string(written) +
                 ": the meter does not hold the value written\n");
        return kLineFailed;
    }
    return writeOut("read back: " + std::to_string(held) + ": the meter holds it\n") ? kSuccess : kLineFailed;
}

int runScan(const LineOptions& line, const ScanOptions& options) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    Master& master = *session->master;
    const bool progress = ::isatty(STDERR_FILENO);
    struct Found {
        int id;
        std::string what;
        std::string json; // the same, as a JSON object
    };
    std::vector<Found> found;
    const std::size_t total = options.ids.size();
    for (std::size_t n = 0; n < total && !stopRequested(); ++n) {
        const std::uint8_t address = options.ids[n];
        const int id = address;
        if (progress) {
            std::fprintf(stderr, "\rscanning address %d (%zu of %zu), %zu found\x1b[K", id, n + 1, total,
                         found.size());
            std::fflush(stderr);
        }
        const Exchange exchange =
            readRegisters(master, address, meter::kFoundFirstRegister, meter::kFoundRegisterCount);
        if (exchange.line == LineEnd::Lost) {
            if (progress) std::fputs("\r\x1b[K", stderr);
            complain(failureText(exchange, *session, line, address));
            return kLineFailed;
        }
        if (exchange.is(protocol::Outcome::Exception)) {
            found.push_back({id,
                             "answers, with exception " + common::hexText(exchange.result.exceptionCode, 2) +
                                 " (" + exceptionName(exchange.result.exceptionCode) + ")",
                             "{\"id\":" + std::to_string(id) + ",\"exception\":" +
                                 std::to_string(exchange.result.exceptionCode) + ",\"exception_name\":" +
                                 jsonString(exceptionName(exchange.result.exceptionCode)) + "}"});
        } else if (exchange.is(protocol::Outcome::Reply)) {
            const protocol::RegisterValue voltage = meter::foundVoltage(exchange.result.registers);
            const std::string number = plainNumber(voltage);
            found.push_back({id, number.empty() ? "answers (voltage not shown)" : number + " " + voltage.unit,
                             "{\"id\":" + std::to_string(id) +
                                 ",\"voltage\":" + (number.empty() ? "null" : number) +
                                 ",\"unit\":" + jsonString(voltage.unit) + "}"});
        }
    }
    if (progress) std::fputs("\r\x1b[K", stderr);
    std::string list;
    if (options.json) {
        list = "[";
        for (std::size_t n = 0; n < found.size(); ++n) list += (n ? "," : "") + found[n].json;
        list += "]\n";
    } else {
        for (const auto& meter : found)
            list += "address " + std::to_string(meter.id) + ": " + meter.what + "\n";
    }
    if (!writeOut(list)) return kLineFailed;
    if (found.empty()) {
        complain("no meter answered at addresses " + addressListText(options.ids) + " on " +
                 session->port.shown);
        return kLineFailed;
    }
    return stopRequested() ? kLineFailed : kSuccess;
}

int runModeSwitch(const LineOptions& line) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    static constexpr std::uint8_t kCommand[] = {'Q', 'R', 'M', 'Z'};
    if (!session->master->send(kCommand)) {
        complain("the line closed: " + session->port.shown + " went away before \"QRMZ\" was sent");
        return kLineFailed;
    }
    return writeOut("sent \"QRMZ\" to " + session->port.shown + "\n") ? kSuccess : kLineFailed;
}

} // namespace kvnt::cli
