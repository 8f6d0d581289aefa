/*
 * Runs the poll with a web page, and if asked a Modbus TCP gateway, on top of it. runServe sets up
 * the state, the bridge and the servers, then stays in runPoll until the poll ends. Poll results
 * flow through ServeBridge into WebState and into the bridge's own copy of the latest registers.
 * Writes go the other way: write() checks a value from the page, and writeRaw() queues it on the
 * poller and waits for the outcome. The bridge's mutex guards the latest registers, the poller
 * pointer and the finished flag, which are shared between these two directions.
 */
#include "cli/serve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include "cli/listen.h"
#include "cli/master.h"
#include "cli/modbus_gateway.h"
#include "cli/poller.h"
#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/frames.h"

namespace kvnt::cli {
namespace {

// How long a write from the page may wait for its turn on the line and its answer.
constexpr std::chrono::seconds kWriteWait{30};

std::string limitText(const meter::ScaledRegister& r) {
    return meter::rawInUnit(r.limit, r.decimals) + (r.unit.empty() ? std::string() : " " + r.unit);
}

// The words and status for a write the poller has run or refused.
WebWriteResult outcomeOf(const WriteResult& result, int reg, std::int32_t raw) {
    // With a status other than Sent the exchange never ran, so these messages can say "not
    // written" for certain.
    switch (result.status) {
    case WriteResult::Status::Sent:
        break;
    case WriteResult::Status::Expired:
        return {504, "not written: the line was not free in time (is the meter there?)"};
    case WriteResult::Status::Stopped:
        return {504, "not written: the meter's line is gone, or kvnt is stopping"};
    case WriteResult::Status::UnknownId:
    case WriteResult::Status::BadRegister:
        return {400, "not written: kvnt polls no such meter or register"};
    }
    // From here the frame was sent, and each test settles one more doubt: refused, echoed, read
    // back, and equal to what was asked.
    const Exchange& echo = result.exchange;
    if (echo.is(protocol::Outcome::Exception))
        return {502,
                "the meter refused the write (exception " + std::to_string(echo.result.exceptionCode) + ")",
                echo.result.exceptionCode};
    // A missing or bad echo does not prove that the write failed: the meter may have taken it and
    // the answer been lost. The words therefore leave it open.
    if (!echo.is(protocol::Outcome::Reply))
        return {504, "the write was not confirmed: the meter may or may not hold it"};
    if (!result.held) return {504, "written, but the read back brought no answer"};
    if (*result.held != raw)
        return {502, "written, but the meter holds " + std::to_string(*result.held) + ", not " +
                         std::to_string(raw)};
    return {200, "written and read back: register " + std::to_string(reg) + " holds " + std::to_string(raw)};
}

} // namespace

ServeBridge::ServeBridge(WebState& state, const std::vector<std::uint8_t>& ids)
    : m_state(state), m_ids(ids) {}

void ServeBridge::reply(std::uint8_t id, std::span<const std::uint16_t> registers) {
    const std::string error = m_state.noteReply(id, registers, meter::WallTime::clock::now());
    // A history error is said when its text changes, not at every poll. A success stores the empty
    // text, so the same error is said again if it returns later.
    if (error != m_historyError && !error.empty()) complain("cannot keep the extremes: " + error);
    m_historyError = error;
    std::lock_guard lock(m_mutex);
    Latest& latest = m_latest[id];
    latest.registers.assign(registers.begin(), registers.end());
    // The steady clock keeps the age of the registers right when the system time is changed;
    // WebState gets wall time instead.
    latest.at = std::chrono::steady_clock::now();
}

// The latest registers are left in place on a failure. Their `at` stays that of the last good
// reply, so their age keeps growing.
void ServeBridge::failure(std::uint8_t id, protocol::Outcome, const std::string& text) {
    m_state.noteFailure(id, WebState::Link::NotAnswering, text, meter::WallTime::clock::now());
}

void ServeBridge::lineLost(const std::string& text) {
    // One line carries all the meters, so its loss is noted for every polled id.
    for (const std::uint8_t id : m_ids)
        m_state.noteFailure(id, WebState::Link::LineLost, text, meter::WallTime::clock::now());
}

// Until a poller is given here, writeRaw refuses with 503. The pointer changes under the mutex
// that writeRaw holds while queueing, so it cannot change in the middle of that call.
void ServeBridge::polling(Poller* poller) {
    std::lock_guard lock(m_mutex);
    m_poller = poller;
}

// Hands out a copy, so the caller can work on it without the lock while new replies come in. Empty
// until the id's first good reply.
std::optional<ServeBridge::Latest> ServeBridge::latest(std::uint8_t id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_latest.find(id);
    if (found == m_latest.end()) return std::nullopt;
    return found->second;
}

// Checks only that the numbers fit 16 bits; whether the register is a setting or needs confirming
// is for the caller to decide. It blocks until the poller delivers the result, so it must not run
// on the poller's thread.
WebWriteResult ServeBridge::writeRaw(std::uint8_t id, int reg, std::int32_t raw,
                                     std::chrono::milliseconds wait) {
    if (reg < 0 || reg > 0xFFFF || raw < 0 || raw > 0xFFFF)
        return {400, "not written: register " + std::to_string(reg) + " cannot hold " + std::to_string(raw)};
    std::future<WriteResult> done;
    {
        // The lock covers the queueing alone and is released before done.get(). reply() takes the
        // same mutex, so holding it while waiting could block the poll that has to finish before
        // this write gets its turn.
        std::lock_guard lock(m_mutex);
        if (m_finished) return {503, "kvnt is stopping; not written"};
        if (!m_poller) return {503, "kvnt is not polling the meter yet; not written"};
        // A write the asker gave up on never goes out later, unseen: it must start within `wait`.
        done = m_poller->queueWrite({.id = id,
                                     .reg = std::uint16_t(reg),
                                     .value = std::uint16_t(raw),
                                     .sendBy = std::chrono::steady_clock::now() + wait,
                                     .readBack = true});
    }
    // Ends by `wait`, or within the exchanges' own timeouts once the write is on the line.
    const WebWriteResult result = outcomeOf(done.get(), reg, raw);
    if (result.status == 200) {
        // The meter said it holds the value: a read right after the write sees it, not the poll before.
        std::lock_guard lock(m_mutex);
        // Only the one register is patched, and only if the last reply reached that far. `at` is
        // left alone because the other registers are still as old as that reply.
        if (const auto found = m_latest.find(id);
            found != m_latest.end() && std::size_t(reg) < found->second.registers.size())
            found->second.registers[std::size_t(reg)] = std::uint16_t(raw);
    }
    return result;
}

// The checks run from the register to the value: a setting at all, decimals known, text valid and
// in range, then the guard. Nothing is queued until all of them pass.
WebWriteResult ServeBridge::write(const WebWrite& write) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    if (!meter::isSetting(write.reg))
        return {403,
                "register " + std::to_string(write.reg) + " is not a setting; the page writes settings only"};
    // The local variable hides the method of the same name, hence `this->`.
    const std::optional<Latest> latest = this->latest(write.id);
    // The decimals of some registers follow register 2: a value is read by the meter's own.
    if (!latest) return {409, "no reply from the meter yet: its registers' decimals are not known"};
    const meter::ScaledRegister r =
        meter::scaledRegisters(latest->registers, catalogue)[std::size_t(write.reg)];
    // The rule of the settings form and `kvnt write --scaled`, in their words.
    const meter::TypedValue typed =
        meter::typedValue(write.scaled, write.reg,
                          meter::decimalsOf(write.reg, latest->registers[std::size_t(meter::reg::kFormat)]));
    if (!typed.raw) {
        // Only a value out of range gets the register and its limit added; for other faults the
        // description stands alone.
        const bool outOfRange = typed.fault == meter::ScaledTextFault::BelowZero ||
                                typed.fault == meter::ScaledTextFault::AboveLimit;
        return {400, meter::describe(typed, write.scaled, r.unit) +
                         (outOfRange ? " of register " + std::to_string(write.reg) + ", which takes 0 to " +
                                           limitText(r)
                                     : "")};
    }
    // The guard depends on the value as well as the register, so it can be asked only once the
    // text has become a raw number. Without confirmation the warning is returned and the request
    // has to come again with `confirmed` set.
    const meter::Guard guard = meter::guardOf(write.reg, *typed.raw);
    if (guard != meter::Guard::None && !write.confirmed)
        return {409, meter::guardWarning(write.reg, guard) + "; confirm the write"};
    return writeRaw(write.id, write.reg, std::int32_t(*typed.raw), kWriteWait);
}

// writeRaw tests this flag before it looks at the poller, so later writes get 503 even if a
// pointer is still set.
void ServeBridge::finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
}

// Returns an empty text on success and the problem otherwise; `token` is changed only on success.
// Any permission bit for group or others is enough to refuse: modes 600 and 400 pass, 640 does
// not.
std::string readTokenFile(const std::string& file, std::string& token) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return "cannot read " + file;
    // A token others can read is no secret: refused as ssh refuses such a key.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return file + " can be read by other users; chmod 600 it";
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return "cannot read a line from " + file;
    // A file with Windows line ends leaves a carriage return after getline. It is dropped before
    // the length is counted, so it neither joins the token nor helps it reach 16.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 16) return "the token in " + file + " is shorter than 16 characters";
    token = line;
    return {};
}

// Without a given age, three poll intervals are allowed but at least 10 seconds: an interval of 3
// s gives 10000 ms, one of 5 s gives 15000 ms. A given age is used as it is, even below 10
// seconds.
std::chrono::milliseconds modbusMaxAge(const ServeOptions& options) {
    const double seconds =
        options.modbusMaxAgeSeconds.value_or(std::max(10.0, 3.0 * options.poll.intervalSeconds));
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

int runServe(const LineOptions& line, ServeOptions options) {
    std::vector<std::uint8_t> ids = line.ids.empty() ? std::vector<std::uint8_t>{} : line.ids;
    // The session decides the ids when none are given (the window's saved one, else 1); the web side
    // needs them before, so they are settled here the same way.
    if (ids.empty()) {
        // The probe works on a copy, and its session ends with this block, before runPoll is given
        // the settled options.
        LineOptions probe = line;
        auto session = openSession(probe, false);
        if (!session) return kLineFailed;
        ids = session->ids;
    }
    LineOptions settled = line;
    settled.ids = ids;
    std::vector<std::string> problems;
    WebState state(ids, options.historyFile, &problems);
    // Trouble with the history file is reported but does not stop the start.
    for (const std::string& problem : problems) complain("--history-file: " + problem);
    ServeBridge bridge(state, ids);
    // The callback holds a reference to the bridge, so the bridge is declared before the server
    // and outlives it. It has to be set before start() receives the options.
    options.web.write = [&bridge](const WebWrite& write) { return bridge.write(write); };
    WebServer server(state);
    std::string error;
    const std::string host = options.web.host;
    // The server starts before the poll, so an address that cannot be used ends the command before
    // any polling.
    if (!server.start(options.web, error)) {
        complain("--http: " + error);
        return kLineFailed;
    }
    const bool six = host.find(':') != std::string::npos;
    complain("the page is at http://" + (six ? "[" + host + "]" : host) + ":" +
             std::to_string(server.port()) + "/" +
             (options.web.allowWrites ? " (writes allowed with the token)" : ""));
    if (host != "127.0.0.1" && host != "::1")
        complain("anyone who can reach " + host +
                 " can read the page; keep it to a network you trust, or "
                 "use 127.0.0.1 and an SSH tunnel");
    std::optional<ModbusGateway> gateway;
    if (!options.modbusTcp.empty()) {
        ModbusTcpServer::Options modbus;
        parseListenAddress(options.modbusTcp, modbus.host, modbus.port); // checked with the options
        // The gateway is given just the polled ids as units, and the same write permission as the
        // page.
        modbus.units = ids;
        modbus.allowWrites = options.web.allowWrites;
        modbus.maxAge = modbusMaxAge(options);
        gateway.emplace(bridge, modbus);
        if (!gateway->start(error)) {
            complain("--modbus-tcp: " + error);
            return kLineFailed;
        }
        const bool sixModbus = modbus.host.find(':') != std::string::npos;
        complain("Modbus TCP on " + (sixModbus ? "[" + modbus.host + "]" : modbus.host) + ":" +
                 std::to_string(gateway->port()) +
                 (modbus.allowWrites ? " (function 06 writes allowed)" : " (reads only)"));
        // Modbus TCP has no login: past loopback, whoever reaches the port may write.
        if (modbus.allowWrites && modbus.host != "127.0.0.1" && modbus.host != "::1")
            complain("anyone who can reach " + modbus.host +
                     " can change the meter's settings through Modbus TCP; keep it to a network you "
                     "trust, or leave --allow-writes out");
    }
    // The bridge must be the observer before runPoll starts, or the page and the gateway would get
    // no readings. runPoll returns only when the poll is over.
    options.poll.observer = &bridge;
    const int result = runPoll(settled, options.poll);
    // Writes are refused first, so a request arriving during the shutdown gets an answer instead
    // of waiting on a poll that has ended. Then the gateway and the server, which both use the
    // bridge, are taken down while it still exists.
    bridge.finish();
    gateway.reset();
    server.stop();
    return result;
}

} // namespace kvnt::cli
