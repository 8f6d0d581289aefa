#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/metrics.h"
#include "cli/mqtt.h"
#include "cli/output.h"
#include "cli/poller.h"
#include "protocol/catalogue.h"

namespace kvnt::cli {

struct PollOptions;

// The terminal a poll shares among its parts: standard output, and on standard error the messages and a
// status line of counters rewritten in place, cleared before anything else is written to that terminal
// so that no other text ever shares its line. Descriptors are given so that tests can read them.
class PollConsole {
public:
    PollConsole(int outFd, int errFd);
    bool outOnTerminal() const { return m_outTerminal; }

    // "kvnt: " and the message on standard error, after the status line is cleared.
    void say(const std::string& message);
    void showStatus(const protocol::LineCounters& counters);
    void clearStatus();
    // Before a line goes to a terminal standard output.
    void clearStatusFor(bool onTerminal) {
        if (onTerminal) clearStatus();
    }
    // Standard output, checked; false when it failed (see failedOutput).
    bool toOut(const std::string& text);
    int outFd() const { return m_outFd; }

    // A reader that has had enough (poll | head) or a stop during a stalled write ends the run as
    // Ctrl-C does; any other failed write is said, with its reason, and fails the run.
    void failedOutput(const std::string& where, const std::string& why, int error);
    bool outputFailed() const { return m_outputFailed; }

private:
    int m_outFd;
    int m_errFd;
    bool m_outTerminal;
    bool m_statusEnabled;
    bool m_statusShown = false;
    bool m_outputFailed = false;
};

// One CSV line per good reply, with an id column after the time when several meters share the line.
// The file is opened (and checked, and its header written) by the caller.
class CsvOutput : public PollPart {
public:
    CsvOutput(PollConsole& console, LineFile& file, std::string shownName, bool idColumn);
    // The header, when the file is empty; false when it cannot be written.
    bool writeHeader(record::HeaderStyle style);
    bool take(const PolledReading& reading) override;

private:
    bool write(const std::string& line);
    PollConsole& m_console;
    LineFile& m_file;
    std::string m_name;
    bool m_idColumn;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
};

// One JSON object per good reply on standard output.
class JsonLinesOutput : public PollPart {
public:
    explicit JsonLinesOutput(PollConsole& console) : m_console(console) {}
    bool take(const PolledReading& reading) override;

private:
    PollConsole& m_console;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
};

// The watch view: one short line per good reply on standard output, with the meter's address when there
// are several.
class LiveView : public PollPart {
public:
    LiveView(PollConsole& console, bool showIds) : m_console(console), m_showIds(showIds) {}
    bool take(const PolledReading& reading) override;

private:
    PollConsole& m_console;
    bool m_showIds;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
};

// Each good reply as a retained state message, the meters' availability, and with discovery Home
// Assistant's configs; the broker's refusal ends the poll.
class MqttOutput : public PollPart {
public:
    explicit MqttOutput(PollConsole& console) : m_console(console) {}
    // Starts connecting and waits up to `firstWait` for the broker; false with `error` set.
    bool start(const PollOptions& options, const std::vector<std::uint8_t>& ids, std::string& error,
               std::chrono::milliseconds firstWait = std::chrono::milliseconds(3000));
    bool take(const PolledReading& reading) override;
    bool roundEnded(const RoundEnd& round) override;
    bool refused() const { return m_refused; }
    // What is still queued goes out now, or not at all; how many messages reached the broker.
    long flush(std::chrono::milliseconds wait);
    const std::string& where() const { return m_where; }

private:
    PollConsole& m_console;
    MqttPublisher m_mqtt;
    std::string m_where;
    std::vector<std::uint8_t> m_ids;
    std::vector<std::string> m_stateTopics; // one per id
    bool m_discovery = false;
    bool m_wasConnected = false;
    bool m_refused = false;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
};

// The metrics endpoint's gauges and counters, per meter.
class MetricsOutput : public PollPart {
public:
    bool start(const MetricsOptions& options, const std::vector<std::uint8_t>& ids, std::string& error) {
        return m_server.start(options, ids, error);
    }
    bool take(const PolledReading& reading) override;

private:
    MetricsServer m_server;
};

// What a person running the poll is told on standard error: a meter that stops answering (once, until
// it answers again), a silent bus meter skipped, the line lost and back; and the status line after every
// round.
class PollNotes : public PollPart {
public:
    PollNotes(PollConsole& console, std::string portShown, bool reconnect)
        : m_console(console), m_port(std::move(portShown)), m_reconnect(reconnect) {}
    bool take(const PolledReading& reading) override;
    bool roundEnded(const RoundEnd& round) override;
    void lineChanged(LineEvent event, const std::string& why) override;

private:
    PollConsole& m_console;
    std::string m_port;
    bool m_reconnect;
};

} // namespace kvnt::cli
