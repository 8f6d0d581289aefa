#include "cli/modbus_tcp_server.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "cli/listen.h"
#include "cli/master.h"
#include "protocol/mbap.h"

namespace kvnt::cli {

using Clock = std::chrono::steady_clock;

struct ModbusTcpServer::Completions {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, WriteResult>> done;
    std::atomic<bool> stopping{false};
    int wake[2] = {-1, -1}; // a byte on it: a write is done, or the server stops

    ~Completions() {
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void post(std::uint64_t id, WriteResult result) {
        {
            const std::lock_guard lock(mutex);
            done.emplace_back(id, result);
        }
        poke();
    }
    void poke() {
        const char byte = 1;
        (void)!::write(wake[1], &byte, 1);
    }
};

namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::size_t kRequestPdu = 5; // function, address, count or value: both functions alike

struct Connection {
    int fd = -1;
    protocol::MbapRequestCutter cutter;
    Clock::time_point lastRequest;      // or the accept, before the first request
    Clock::time_point partialSince;     // meaningful while the cutter holds part of a request
    bool served = false;                // a whole request came
    std::optional<std::uint64_t> write; // the write in flight; its connection reads nothing more
    protocol::MbapRequest writeRequest; // answered when the write is done
    Clock::time_point writeDeadline;
};

void closeConnection(Connection& c) {
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
}

// libmodbus builds and sends every answer, from the request as it came; the checks before it are ours.
class Replier {
public:
    Replier() : m_context(modbus_new_tcp("127.0.0.1", 502)) {
        m_registers = modbus_mapping_new(0, 0, meter::kRegisterCount, 0);
        m_echo = modbus_mapping_new(0, 0, meter::kRegisterCount, 0);
    }
    ~Replier() {
        if (m_context) {
            modbus_set_socket(m_context, -1); // the sockets are ours to close
            modbus_free(m_context);
        }
        if (m_registers) modbus_mapping_free(m_registers);
        if (m_echo) modbus_mapping_free(m_echo);
    }
    Replier(const Replier&) = delete;
    Replier& operator=(const Replier&) = delete;
    bool ready() const { return m_context && m_registers && m_echo; }

    // Each false: the answer did not go out whole (the client reads nothing back), so the connection ends.
    bool registers(int fd, const protocol::MbapRequest& request, const meter::Registers& values) {
        std::copy(values.begin(), values.end(), m_registers->tab_registers);
        return reply(fd, request, m_registers);
    }
    bool echo(int fd, const protocol::MbapRequest& request) { return reply(fd, request, m_echo); }
    bool exception(int fd, const protocol::MbapRequest& request, std::uint8_t code) {
        modbus_set_socket(m_context, fd);
        return modbus_reply_exception(m_context, request.adu.data(), code) > 0;
    }

private:
    bool reply(int fd, const protocol::MbapRequest& request, modbus_mapping_t* mapping) {
        modbus_set_socket(m_context, fd);
        return modbus_reply(m_context, request.adu.data(), int(request.adu.size()), mapping) > 0;
    }

    modbus_t* m_context = nullptr;
    modbus_mapping_t* m_registers = nullptr;
    modbus_mapping_t* m_echo = nullptr; // a write's answer is its echo; what it keeps is never read
};

std::uint8_t exceptionFor(const ModbusTcpServer::WriteResult& result) {
    using Outcome = ModbusTcpServer::WriteOutcome;
    switch (result.outcome) {
    case Outcome::OutOfRange:
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case Outcome::Guarded:
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    case Outcome::Busy:
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    case Outcome::MeterException:
        // The meter's own code when it is one a client knows; anything else is a failure of the device.
        return result.exceptionCode >= 1 && result.exceptionCode < MODBUS_EXCEPTION_MAX
                   ? result.exceptionCode
                   : std::uint8_t(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    case Outcome::NoAnswer:
    case Outcome::Written:
        break;
    }
    return MODBUS_EXCEPTION_GATEWAY_TARGET;
}

} // namespace

ModbusTcpServer::ModbusTcpServer(Options options, Latest latest, Write write)
    : m_options(std::move(options)), m_latest(std::move(latest)), m_write(std::move(write)),
      m_completions(std::make_shared<Completions>()) {}

ModbusTcpServer::~ModbusTcpServer() {
    if (m_thread.joinable()) {
        m_completions->stopping = true;
        m_completions->poke();
        m_thread.join();
    }
    if (m_listener >= 0) ::close(m_listener);
}

bool ModbusTcpServer::start(std::string& error) {
    const bool started = startServer(
        m_options.host, m_options.port, m_listener, m_completions->wake, m_thread, [this] { run(); }, error);
    if (m_listener >= 0) m_port = boundPort(m_listener);
    return started;
}

void ModbusTcpServer::run() {
    Replier replier;
    if (!replier.ready()) return;
    // Kept for the moment every descriptor is taken: freed, it lets one more connection be accepted and
    // closed, so the listener does not stay readable and spin.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    std::uint64_t nextWrite = 1;
    const std::shared_ptr<Completions> completions = m_completions;

    auto served = [this](std::uint8_t unit) {
        return std::find(m_options.units.begin(), m_options.units.end(), unit) != m_options.units.end();
    };
    auto writesInFlight = [&connections] {
        return std::size_t(std::count_if(connections.begin(), connections.end(),
                                         [](const Connection& c) { return c.write.has_value(); }));
    };

    // One request; false when its connection must end.
    auto handle = [&](Connection& c, const protocol::MbapRequest& request, Clock::time_point now) {
        const std::span<const std::uint8_t> pdu = request.pdu();
        const std::uint8_t function = pdu[0];
        if (function != kReadHoldingRegisters && function != kWriteSingleRegister)
            return replier.exception(c.fd, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        if (function == kWriteSingleRegister && (!m_options.allowWrites || !m_write))
            return replier.exception(c.fd, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        if (!served(request.unitId)) return replier.exception(c.fd, request, MODBUS_EXCEPTION_GATEWAY_PATH);
        // libmodbus reads the address and count or value without knowing how many bytes came.
        if (pdu.size() != kRequestPdu)
            return replier.exception(c.fd, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        const std::uint16_t address = std::uint16_t(pdu[1] << 8 | pdu[2]);
        if (function == kReadHoldingRegisters) {
            const std::optional<Reading> reading = m_latest(request.unitId);
            if (!reading || reading->age > m_options.maxAge)
                return replier.exception(c.fd, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
            return replier.registers(c.fd, request, reading->registers);
        }
        if (address >= meter::kRegisterCount)
            return replier.exception(c.fd, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        if (writesInFlight() >= kMaxWritesInFlight)
            return replier.exception(c.fd, request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        const std::uint64_t id = nextWrite++;
        c.write = id;
        c.writeRequest = request;
        c.writeDeadline = now + kWriteTime;
        const std::uint16_t value = std::uint16_t(pdu[3] << 8 | pdu[4]);
        m_write(request.unitId, address, value,
                [completions, id](WriteResult result) { completions->post(id, result); });
        return true;
    };
    // The requests the connection holds, until one waits for the line.
    auto drain = [&](Connection& c, Clock::time_point now) {
        while (!c.write) {
            std::optional<protocol::MbapRequest> request = c.cutter.next();
            if (!request) break;
            c.served = true;
            c.lastRequest = now;
            if (!handle(c, *request, now)) {
                closeConnection(c);
                return;
            }
        }
        // A header no request carries: Modbus TCP cannot find the next one, so the client starts again.
        if (c.cutter.broken()) closeConnection(c);
    };
    auto finishWrite = [&](Connection& c, const WriteResult& result, Clock::time_point now) {
        c.write.reset();
        const bool sent = result.outcome == WriteOutcome::Written
                              ? replier.echo(c.fd, c.writeRequest)
                              : replier.exception(c.fd, c.writeRequest, exceptionFor(result));
        if (!sent) {
            closeConnection(c);
            return;
        }
        drain(c, now);
    };

    for (;;) {
        fds.assign({{completions->wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Connection& c : connections) {
            // While its write runs a connection is not read: its answers go out in the order asked.
            fds.push_back({c.fd, short(c.write ? 0 : POLLIN), 0});
            soonest = std::min(soonest, c.write              ? c.writeDeadline
                                        : c.cutter.partial() ? c.partialSince + kRequestTime
                                                             : c.lastRequest + kIdleTime);
        }
        if (::poll(fds.data(), fds.size(), pollWaitMs(soonest)) < 0 && errno != EINTR) break;
        const Clock::time_point now = Clock::now();
        if (fds[0].revents != 0) {
            char bytes[64];
            while (::read(completions->wake[0], bytes, sizeof bytes) > 0) {
            }
            if (completions->stopping) break;
            std::vector<std::pair<std::uint64_t, WriteResult>> done;
            {
                const std::lock_guard lock(completions->mutex);
                done.swap(completions->done);
            }
            for (const auto& [id, result] : done)
                for (Connection& c : connections)
                    if (c.fd >= 0 && c.write == id) finishWrite(c, result, now);
        }
        for (std::size_t n = 0; n < connections.size(); ++n) {
            Connection& c = connections[n];
            const short events = fds[n + 2].revents;
            if (c.fd < 0 || events == 0 || c.write) continue;
            std::uint8_t chunk[1024];
            const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                closeConnection(c);
                continue;
            }
            if (got < 0) continue;
            const bool wasPartial = c.cutter.partial();
            c.cutter.push(std::span(chunk, std::size_t(got)));
            drain(c, now);
            if (c.fd >= 0 && c.cutter.partial() && (!wasPartial || c.lastRequest == now))
                c.partialSince = now;
        }
        for (Connection& c : connections) {
            if (c.fd < 0) continue;
            if (c.write) {
                // The poller never said: the client hears that the meter did not answer, and a late
                // completion finds no write to finish.
                if (c.writeDeadline <= now) finishWrite(c, {WriteOutcome::NoAnswer, 0}, now);
            } else if (c.cutter.partial() ? c.partialSince + kRequestTime <= now
                                          : c.lastRequest + kIdleTime <= now) {
                closeConnection(c);
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        if (fds[1].revents != 0) {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                        ::close(spare);
                        const int refused = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                        if (refused >= 0) ::close(refused);
                        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                        continue;
                    }
                    break;
                }
                if (connections.size() >= kMaxConnections) {
                    // Room is made where it costs least: a connection that never sent a whole request
                    // (the oldest), else the one that has been quiet longest. A write in flight is kept.
                    auto victim = connections.end();
                    for (auto it = connections.begin(); it != connections.end(); ++it) {
                        if (it->write) continue;
                        if (victim == connections.end() || (!it->served && victim->served) ||
                            (it->served == victim->served && it->lastRequest < victim->lastRequest))
                            victim = it;
                    }
                    if (victim == connections.end()) {
                        ::close(fd);
                        continue;
                    }
                    closeConnection(*victim);
                    connections.erase(victim);
                }
                Connection c;
                c.fd = fd;
                c.lastRequest = now;
                connections.push_back(std::move(c));
            }
        }
        m_open = connections.size();
    }
    for (Connection& c : connections) closeConnection(c);
    m_open = 0;
    if (spare >= 0) ::close(spare);
}

} // namespace kvnt::cli
