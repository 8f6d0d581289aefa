#include "cli/commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/master.h"
#include "cli/mqtt.h"
#include "cli/output.h"
#include "cli/port.h"
#include "common/text.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "protocol/reply.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    PortChoice port;
    std::uint8_t id = 1;
    Trace trace;
    std::unique_ptr<Master> master;
};

std::string exceptionName(std::uint8_t code) {
    return std::string(protocol::exceptionName(code));
}

std::string twoDigitHex(std::uint8_t code) {
    const std::string digits = common::hexText(code);
    return digits.size() == 1 ? "0" + digits : digits;
}

std::string attemptsText(int attempts) {
    return std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
}

// The words for an exchange that brought no usable reply.
std::string failureText(const Exchange& exchange, const Session& session, const LineOptions& line,
                        std::uint8_t id) {
    const std::string who = "address " + std::to_string(id) + " on " + session.port.shown;
    switch (exchange.outcome) {
    case Outcome::Reply:
        return {};
    case Outcome::Exception:
        return "the meter at " + who + " answered with exception " + twoDigitHex(exchange.exceptionCode) +
               " (" + exceptionName(exchange.exceptionCode) + ")";
    case Outcome::NoAnswer:
        return "no answer from " + who + " after " + attemptsText(exchange.attempts) + " (timeout " +
               std::to_string(line.timeoutMs) + " ms each)";
    case Outcome::BadReply:
        return "no valid reply from " + who + " after " + attemptsText(exchange.attempts) +
               " (the last reply: " + std::string(protocol::describe(exchange.fault)) + ")";
    case Outcome::LineLost:
        return "the line closed: " + session.port.shown +
               " went away (adapter unplugged or the other side hung up)";
    case Outcome::Interrupted:
        return "interrupted";
    }
    return {};
}

std::string countsText(const Counters& c) {
    return std::to_string(c.replies) + " replies, " + std::to_string(c.crcErrors) + " CRC errors, " +
           std::to_string(c.timeouts) + " timeouts, " + std::to_string(c.retries) + " retries, " +
           std::to_string(c.otherFaults) + " other faults, " + std::to_string(c.exceptions) + " exceptions";
}

// The window's saved port and address stand in for --port and --id when they are not given.
std::optional<Session> openSession(const LineOptions& line, bool needsPort = true) {
    Session session;
    session.trace = Trace(line.trace);
    const SavedSelections saved;
    std::string portText = line.port;
    if (portText.empty()) portText = savedPortText(saved);
    session.port = resolvePort(portText, saved);
    session.id = line.id ? std::uint8_t(*line.id) : savedAddress(saved);
    if (!needsPort) return session;
    session.master = std::make_unique<Master>(
        session.trace, MasterSettings{std::chrono::milliseconds(line.timeoutMs), line.retries,
                                      std::chrono::milliseconds(line.delayMs)});
    const OpenResult opened = session.master->open(session.port.device, line.baud);
    if (opened.failure != OpenFailure::None) {
        complain(openFailureMessage(opened, session.port));
        return std::nullopt;
    }
    return session;
}

Exchange readRegisters(Master& master, std::uint8_t id, std::uint16_t start, std::uint16_t count) {
    const protocol::RequestFrame request = protocol::readRequest(id, start, count);
    return master.transact(request);
}

std::vector<std::uint16_t> registersOf(const Exchange& exchange, std::uint8_t id, std::uint16_t count) {
    return protocol::checkReadReply(exchange.frame, id, count).registers;
}

void noteRetries(const Counters& counters) {
    if (counters.retries > 0)
        complain("note: " + std::to_string(counters.retries) + " retries (" + countsText(counters) + ")");
}

} // namespace

void complain(const std::string& message) {
    std::fprintf(stderr, "kvnt: %s\n", message.c_str());
}

int runRead(const LineOptions& line, const ReadOptions& options) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    const Exchange exchange = readRegisters(*session->master, session->id, 0, protocol::kRegisterCount);
    if (exchange.outcome != Outcome::Reply) {
        complain(failureText(exchange, *session, line, session->id));
        return kLineFailed;
    }
    noteRetries(session->master->counters());
    const auto registers = registersOf(exchange, session->id, protocol::kRegisterCount);
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    if (options.json) {
        const auto values = protocol::registerValues(registers, catalogue);
        std::printf("%s\n",
                    replyJson(session->id, isoTimeNow(), values, registers, catalogue, options.all).c_str());
    } else {
        const auto rows = protocol::decodeRegisters(registers, catalogue);
        std::fputs(
            formatTable(tableRows(rows, registers, catalogue, options.all), ::isatty(STDOUT_FILENO)).c_str(),
            stdout);
    }
    return kSuccess;
}

int runPoll(const LineOptions& line, const PollOptions& options) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    protocol::Catalogue catalogue = protocol::defaultCatalogue();

    // Lines are written whole and flushed one by one, so a stop at any moment leaves complete lines.
    std::FILE* csv = nullptr;
    if (!options.csvFile.empty()) {
        csv = std::fopen(options.csvFile.c_str(), "a");
        if (!csv) {
            complain("cannot open " + options.csvFile + " for appending");
            return kLineFailed;
        }
    } else if (options.mqtt.empty()) {
        csv = stdout;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> csvCloser(csv && csv != stdout ? csv : nullptr,
                                                                    &std::fclose);
    if (csv) {
        std::fseek(csv, 0, SEEK_END);
        if (csv == stdout || std::ftell(csv) == 0) {
            protocol::Catalogue scratch = catalogue;
            const std::vector<std::uint16_t> zeros(protocol::kRegisterCount, 0);
            std::fputs(csvHeader(protocol::registerValues(zeros, scratch), options.header).c_str(), csv);
            std::fflush(csv);
        }
    }

    MqttPublisher mqtt;
    std::string mqttWhere;
    if (!options.mqtt.empty()) {
        MqttSettings settings;
        settings.host = options.mqtt;
        settings.port = options.mqttPort > 0 ? options.mqttPort : (options.mqttCaFile.empty() ? 1883 : 8883);
        settings.topic = options.topic + "/" + std::to_string(session->id) + "/state";
        settings.user = options.mqttUser;
        settings.password = options.mqttPassword;
        settings.caFile = options.mqttCaFile;
        mqttWhere = settings.host + ":" + std::to_string(settings.port);
        std::string error;
        if (!mqtt.start(std::move(settings), std::chrono::milliseconds(3000), error)) {
            complain(error);
            return kLineFailed;
        }
        if (!mqtt.connected())
            complain("the MQTT broker " + mqttWhere + " does not answer yet; trying again");
    }

    const bool statusLine = ::isatty(STDERR_FILENO);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.intervalSeconds));
    Master& master = *session->master;
    long polls = 0;
    long failedPolls = 0;
    bool lineLost = false;
    bool mqttWasConnected = mqtt.connected();
    auto showStatus = [&] {
        if (!statusLine) return;
        const Counters c = master.counters();
        std::fprintf(stderr, "\rreplies %ld  CRC errors %ld  timeouts %ld  retries %ld%s\x1b[K", c.replies,
                     c.crcErrors, c.timeouts, c.retries,
                     c.otherFaults + c.exceptions > 0
                         ? ("  other faults " + std::to_string(c.otherFaults + c.exceptions)).c_str()
                         : "");
        std::fflush(stderr);
    };
    auto say = [&](const std::string& message) {
        if (statusLine) std::fputs("\r\x1b[K", stderr);
        complain(message);
        showStatus();
    };

    Clock::time_point nextStart = Clock::now();
    while (options.count == 0 || polls < options.count) {
        if (!sleepUntil(nextStart)) break;
        const Clock::time_point start = Clock::now();
        const Exchange exchange = readRegisters(master, session->id, 0, protocol::kRegisterCount);
        if (exchange.outcome == Outcome::Interrupted) break;
        ++polls;
        if (exchange.outcome == Outcome::LineLost) {
            say(failureText(exchange, *session, line, session->id));
            lineLost = true;
            break;
        }
        if (exchange.outcome == Outcome::Reply) {
            const auto registers = registersOf(exchange, session->id, protocol::kRegisterCount);
            const auto values = protocol::registerValues(registers, catalogue);
            const std::string time = isoTimeNow();
            if (csv) {
                std::fputs(csvLine(time, values).c_str(), csv);
                std::fflush(csv);
            }
            if (!options.mqtt.empty())
                mqtt.publish(replyJson(session->id, time, values, registers, catalogue, false));
        } else {
            ++failedPolls;
            say(clockText() + " " + failureText(exchange, *session, line, session->id));
        }
        if (!options.mqtt.empty()) {
            if (const std::string refusal = mqtt.refusal(); !refusal.empty()) {
                say("the MQTT broker " + mqttWhere + " refused the connection: " + refusal);
                return kLineFailed;
            }
            const bool connected = mqtt.connected();
            if (connected != mqttWasConnected)
                say(connected ? "MQTT broker " + mqttWhere + " connected"
                              : "MQTT broker " + mqttWhere + " lost; reconnecting");
            mqttWasConnected = connected;
        }
        showStatus();
        nextStart = std::max(start + interval, Clock::now());
    }
    if (statusLine) std::fputs("\r\x1b[K", stderr);
    complain(std::to_string(polls) + (polls == 1 ? " poll: " : " polls: ") + countsText(master.counters()));
    return lineLost || failedPolls > 0 ? kLineFailed : kSuccess;
}

int runWrite(const LineOptions& line, const WriteOptions& options) {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const std::string& limit = catalogue.maxLimits[std::size_t(options.reg)];
    const std::int32_t written = protocol::clampWriteValue(options.value, limit);
    auto session = openSession(line, !options.dryRun);
    if (!session) return kLineFailed;
    const protocol::RequestFrame request = protocol::writeRequest(session->id, options.reg, written);
    std::printf("requested value: %d\nvalue written:   %d (register %d, limit %s)\nframe:           %s\n",
                options.value, written, options.reg, limit.c_str(), hexBytes(request).c_str());
    if (options.dryRun) {
        std::printf("dry run: nothing sent\n");
        return kSuccess;
    }
    std::fflush(stdout);
    Master& master = *session->master;
    const std::uint8_t id = session->id;
    const Exchange echo = master.transact(request);
    if (echo.outcome == Outcome::Exception) {
        complain("the meter refused the write: " + failureText(echo, *session, line, id));
        return kLineFailed;
    }
    if (echo.outcome != Outcome::Reply) {
        complain(failureText(echo, *session, line, id));
        return kLineFailed;
    }
    std::printf("echo:            confirmed\n");
    // A write to register 0 moves the meter to its new address at once.
    const std::uint8_t readAddress = options.reg == 0 ? std::uint8_t(written) : id;
    if (options.reg == 0) std::printf("new address:     %d (use --id %d from now on)\n", written, written);
    std::fflush(stdout);
    const Exchange back = readRegisters(master, readAddress, std::uint16_t(options.reg), 1);
    if (back.outcome != Outcome::Reply) {
        complain("read back failed: " + failureText(back, *session, line, readAddress));
        return kLineFailed;
    }
    noteRetries(master.counters());
    const std::uint16_t held = registersOf(back, readAddress, 1).at(0);
    if (held != written) {
        std::printf("read back:       %u, not %d: the meter does not hold the value written\n", held,
                    written);
        return kLineFailed;
    }
    std::printf("read back:       %u: the meter holds it\n", held);
    return kSuccess;
}

int runScan(const LineOptions& line, const ScanOptions& options) {
    auto session = openSession(line);
    if (!session) return kLineFailed;
    Master& master = *session->master;
    const bool progress = ::isatty(STDERR_FILENO);
    struct Found {
        int id;
        std::string what;
    };
    std::vector<Found> found;
    const int total = options.last - options.first + 1;
    for (int id = options.first; id <= options.last && !stopRequested(); ++id) {
        if (progress) {
            std::fprintf(stderr, "\rscanning address %d (%d of %d), %zu found\x1b[K", id,
                         id - options.first + 1, total, found.size());
            std::fflush(stderr);
        }
        const auto address = std::uint8_t(id);
        const Exchange exchange = readRegisters(master, address, 2, 2);
        if (exchange.outcome == Outcome::LineLost) {
            if (progress) std::fputs("\r\x1b[K", stderr);
            complain(failureText(exchange, *session, line, address));
            return kLineFailed;
        }
        if (exchange.outcome == Outcome::Exception) {
            found.push_back({id, "answers, with exception " + twoDigitHex(exchange.exceptionCode) + " (" +
                                     exceptionName(exchange.exceptionCode) + ")"});
        } else if (exchange.outcome == Outcome::Reply) {
            // Registers 2 and 3 carry the voltage and its decimals; the rows' rules turn them into volts.
            std::vector<std::uint16_t> registers(protocol::kShownRegisters, 0);
            const auto pair = registersOf(exchange, address, 2);
            registers[2] = pair.at(0);
            registers[3] = pair.at(1);
            protocol::Catalogue catalogue = protocol::defaultCatalogue();
            const protocol::RegisterValue voltage = protocol::registerValues(registers, catalogue)[3];
            const std::string number = plainNumber(voltage);
            found.push_back(
                {id, number.empty() ? "answers (voltage not shown)" : number + " " + voltage.unit});
        }
    }
    if (progress) std::fputs("\r\x1b[K", stderr);
    for (const auto& meter : found) std::printf("address %d: %s\n", meter.id, meter.what.c_str());
    if (found.empty()) {
        complain("no meter answered at addresses " + std::to_string(options.first) + " to " +
                 std::to_string(options.last) + " on " + session->port.shown);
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
    std::printf("sent \"QRMZ\" to %s\n", session->port.shown.c_str());
    return kSuccess;
}

} // namespace kvnt::cli
