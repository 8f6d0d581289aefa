/*
 * Passes the results of a poll on to its outputs: CSV, JSON lines, a live view, MQTT, metrics and
 * notes for the person watching. The poller hands a PolledReading to each part's take and calls
 * roundEnded after a round; false ends the run, so a part with nothing to write for a failed poll
 * returns true. The parts that write text share one PollConsole, which remembers whether a status
 * line stands on standard error and clears it before other terminal output. MqttOutput and
 * MetricsOutput must be started before they take readings.
 */
#include "cli/poll_outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "cli/commands.h"
#include "cli/discovery.h"
#include "common/text.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

// A CSV line or header with `id` as its second field, after the time.
std::string withIdColumn(const std::string& line, const std::string& id) {
    // Splits at the first comma: "T,1,2" with id 7 becomes "T,7,1,2". A line without a comma comes
    // back unchanged.
    const std::size_t comma = line.find(',');
    return comma == std::string::npos ? line : line.substr(0, comma + 1) + id + "," + line.substr(comma + 1);
}

// The live view: the time, the meter's address when there are several, then what a person watching the
// battery wants, with units.
std::string liveLine(const std::string& clock, const std::string& id,
                     const protocol::RegisterValues& values) {
    // Positions in the array that registerValues returns; they must follow the order of the
    // protocol's registers.
    constexpr int kVoltage = 3, kCurrent = 4, kTemperature = 5, kPower = 6, kRemaining = 7, kCharge = 11;
    auto shown = [&](int n) {
        const auto& value = values[std::size_t(n)];
        const std::string number = plainNumber(value);
        return (number.empty() ? "?" : number) + " " + value.unit;
    };
    const auto& current = values[kCurrent];
    // The meter's sign: a positive current discharges the battery.
    std::string amps = "? A";
    // The direction is told in words, so the number loses its sign: -2.5 is shown as 2.5 and
    // "charging". Without a known scaled value neither can be told, and "? A" stays.
    if (current.scaledKnown) {
        protocol::RegisterValue magnitude = current;
        magnitude.scaled = std::fabs(current.scaled);
        amps = plainNumber(magnitude) + " " + current.unit +
               (current.scaled > 0   ? " discharging"
                : current.scaled < 0 ? " charging"
                                     : " idle");
    }
    return clock + (id.empty() ? "" : "  id " + id) + "  " + shown(kVoltage) + "  " + amps + "  " +
           shown(kPower) + "  " + shown(kTemperature) + "  " + shown(kCharge) + "  " + shown(kRemaining) +
           " left\n";
}

} // namespace

PollConsole::PollConsole(int outFd, int errFd)
    : m_outFd(outFd), m_errFd(errFd), m_outTerminal(::isatty(outFd)), m_statusEnabled(::isatty(errFd)) {}

// Messages carry texts from files, peers and the system: no control character reaches the terminal.
void PollConsole::say(const std::string& message) {
    clearStatus();
    std::string why;
    writeWhole(m_errFd, "kvnt: " + common::escapeControls(message, common::Newlines::Keep) + "\n", why);
}

void PollConsole::showStatus(const protocol::LineCounters& c) {
    if (!m_statusEnabled) return;
    // \r goes back to the start of the line, and \x1b[K erases what a longer earlier text left
    // behind. No newline is sent, which is why m_statusShown must record that the line has to be
    // cleared.
    std::string text = "\rreplies " + std::to_string(c.replies) + "  CRC errors " +
                       std::to_string(crcErrors(c)) + "  timeouts " + std::to_string(c.noAnswers) +
                       "  retries " + std::to_string(c.retries);
    if (otherFaults(c) + c.exceptions > 0)
        text += "  other faults " + std::to_string(otherFaults(c) + c.exceptions);
    text += "\x1b[K";
    std::string why;
    writeWhole(m_errFd, text, why);
    m_statusShown = true;
}

void PollConsole::clearStatus() {
    if (!m_statusShown) return;
    std::string why;
    writeWhole(m_errFd, "\r\x1b[K", why);
    m_statusShown = false;
}

bool PollConsole::toOut(const std::string& text) {
    clearStatusFor(m_outTerminal);
    std::string why;
    if (writeWhole(m_outFd, text, why)) return true;
    // errno still holds the failed write's code, which writeWhole restores last; a call put in
    // between could change it.
    failedOutput("standard output", why, errno);
    return false;
}

void PollConsole::failedOutput(const std::string& where, const std::string& why, int error) {
    if (error == EPIPE || stopRequested()) return;
    say("cannot write to " + where + ": " + why);
    m_outputFailed = true;
}

CsvOutput::CsvOutput(PollConsole& console, LineFile& file, std::string shownName, bool idColumn)
    : m_console(console), m_file(file), m_name(std::move(shownName)), m_idColumn(idColumn) {}

bool CsvOutput::write(const std::string& line) {
    m_console.clearStatusFor(m_file.onTerminal());
    std::string why;
    if (m_file.writeLine(line, why)) return true;
    m_console.failedOutput(m_name, why, errno);
    return false;
}

bool CsvOutput::writeHeader(record::HeaderStyle style) {
    // A file with content is being continued, and a header now would land in the middle of the
    // data. With no file open there is nothing to do, which is not a failure.
    if (!m_file.isOpen() || !m_file.empty()) return true;
    const std::string header = csvHeader(style);
    return write(m_idColumn ? withIdColumn(header, "id") : header);
}

bool CsvOutput::take(const PolledReading& reading) {
    // A poll without a good reply gives no line but returns true, as the output itself did not
    // fail.
    if (!reading.registers) return true;
    const std::string line =
        csvLine(record::isoTime(reading.time), protocol::registerValues(*reading.registers, m_catalogue));
    return write(m_idColumn ? withIdColumn(line, std::to_string(reading.id)) : line);
}

bool JsonLinesOutput::take(const PolledReading& reading) {
    if (!reading.registers) return true;
    const auto& registers = *reading.registers;
    return m_console.toOut(replyJson(reading.id, record::isoTime(reading.time),
                                     protocol::registerValues(registers, m_catalogue), registers, m_catalogue,
                                     false) +
                           "\n");
}

bool LiveView::take(const PolledReading& reading) {
    if (!reading.registers) return true;
    return m_console.toOut(liveLine(record::clockText(reading.time),
                                    m_showIds ? std::to_string(reading.id) : "",
                                    protocol::registerValues(*reading.registers, m_catalogue)));
}

// Position n stands for the same meter in ids, m_stateTopics and the availability topics; take
// relies on this when it calls setAvailable(n). Call it once per object, as m_stateTopics is
// appended to, and with at least one id when discovery is on, since a single meter's topic then
// serves as the will.
bool MqttOutput::start(const PollOptions& options, const std::vector<std::uint8_t>& ids, std::string& error,
                       std::chrono::milliseconds firstWait) {
    const bool bus = ids.size() > 1;
    m_ids = ids;
    m_discovery = !options.discovery.prefix.empty();
    MqttSettings settings;
    settings.host = options.mqtt;
    // A port that was given wins. Otherwise the usual MQTT port is taken: 8883, for TLS, when a CA
    // file is set, and 1883 when not.
    settings.port = options.mqttPort > 0 ? options.mqttPort : (options.mqttCaFile.empty() ? 1883 : 8883);
    settings.user = options.mqttUser;
    settings.password = options.mqttPassword;
    settings.caFile = options.mqttCaFile;
    for (const std::uint8_t id : ids)
        m_stateTopics.push_back(options.topic + "/" + std::to_string(id) + "/state");
    if (m_discovery) { // Home Assistant discovery and availability
        for (const std::uint8_t id : ids)
            settings.availabilityTopics.push_back(availabilityTopic(options.topic, id));
        // Several meters, one last will: it stands on kvnt's own topic, which each sensor follows too.
        settings.willTopic =
            bus ? pollerAvailabilityTopic(options.topic) : settings.availabilityTopics.front();
        // kvnt's own topic goes behind the meters' so that their positions stay. Ids 1 and 2 give
        // three topics with the start values false, false, true: kvnt is there from the start,
        // while a meter has yet to answer.
        if (bus) {
            settings.availabilityTopics.push_back(settings.willTopic);
            settings.availableAtStart.assign(ids.size(), false);
            settings.availableAtStart.push_back(true);
        }
        for (std::size_t n = 0; n < ids.size(); ++n) {
            std::vector<std::string> followed = {settings.availabilityTopics[n]};
            if (bus) followed.push_back(settings.willTopic);
            for (MqttMessage& config :
                 discoveryConfigs(options.discovery, m_stateTopics[n], followed, ids[n]))
                settings.onConnect.push_back(std::move(config));
        }
    }
    // Built here because settings is moved away in the next step.
    m_where = settings.host + ":" + std::to_string(settings.port);
    if (!m_mqtt.start(std::move(settings), firstWait, error)) return false;
    // A broker that is slow to appear is no error here; roundEnded says when the connection comes.
    m_wasConnected = m_mqtt.connected();
    if (!m_wasConnected) m_console.say("the MQTT broker " + m_where + " does not answer yet; trying again");
    return true;
}

bool MqttOutput::take(const PolledReading& reading) {
    const auto at = std::find(m_ids.begin(), m_ids.end(), reading.id);
    if (at == m_ids.end()) return true;
    const std::size_t n = std::size_t(at - m_ids.begin());
    if (reading.registers) {
        const auto& registers = *reading.registers;
        const std::string time = record::isoTime(reading.time);
        // With discovery the state is the readings alone, by key, which the configs' templates read.
        m_mqtt.publish(m_stateTopics[n],
                       m_discovery
                           ? compactState(reading.id, time, registers)
                           : replyJson(reading.id, time, protocol::registerValues(registers, m_catalogue),
                                       registers, m_catalogue, false));
    }
    if (reading.linkChanged) m_mqtt.setAvailable(n, reading.link == MeterLink::Answering);
    return true;
}

bool MqttOutput::roundEnded(const RoundEnd&) {
    if (const std::string refusal = m_mqtt.refusal(); !refusal.empty()) {
        m_console.say("the MQTT broker " + m_where + " refused the connection: " + refusal);
        m_refused = true;
        return false;
    }
    // Compared with the state at the last round's end, so a change is said once; a drop and return
    // between two rounds goes unsaid.
    const bool connected = m_mqtt.connected();
    if (connected != m_wasConnected)
        m_console.say(connected ? "MQTT broker " + m_where + " connected"
                                : "MQTT broker " + m_where + " lost; reconnecting");
    m_wasConnected = connected;
    return true;
}

long MqttOutput::flush(std::chrono::milliseconds wait) {
    return m_mqtt.flush(wait);
}

// Counters and the answer flag are passed on for failed polls too, register values just when the
// reading has them.
bool MetricsOutput::take(const PolledReading& reading) {
    if (reading.registers) m_server.noteReply(reading.id, *reading.registers, reading.at);
    m_server.noteCounters(reading.id, reading.counters);
    m_server.noteAnswer(reading.id, reading.outcome == protocol::Outcome::Reply);
    return true;
}

bool PollNotes::take(const PolledReading& reading) {
    // failedBefore is the count before this poll. For two failures and then a good reply it is 0,
    // 1 and 2: the first failure is said, the second is not, and the reply reports 2 polls.
    const bool answered = reading.registers.has_value();
    if (!answered && reading.failedBefore == 0)
        // Once, not every poll: a meter switched off for a day would fill the journal.
        m_console.say(record::clockText(reading.time) + " " + reading.why +
                      "; said once, until it answers again");
    if (answered && reading.failedBefore > 0)
        m_console.say(record::clockText(reading.time) + " address " + std::to_string(reading.id) +
                      " answers again, after " + std::to_string(reading.failedBefore) +
                      (reading.failedBefore == 1 ? " poll" : " polls") + " without a good reply");
    if (reading.skipStarts)
        m_console.say("address " + std::to_string(reading.id) + " has not answered " +
                      std::to_string(reading.silentInARow) + " polls in a row; asking it once every " +
                      std::to_string(kRoundsSkipped + 1) + " rounds until it answers");
    return true;
}

// Drawn at the end of the round, as a message or an output line during it may have cleared the
// status.
bool PollNotes::roundEnded(const RoundEnd& round) {
    m_console.showStatus(round.counters);
    return true;
}

void PollNotes::lineChanged(LineEvent event, const std::string& why) {
    // The promise to wait is added when reconnecting is on; otherwise the loss ends the run and
    // the bare reason is enough.
    if (event == LineEvent::Lost)
        m_console.say(m_reconnect ? why + "; waiting for it to come back (Ctrl-C to stop)" : why);
    else
        m_console.say(m_port + " is back; polling again");
}

} // namespace kvnt::cli
