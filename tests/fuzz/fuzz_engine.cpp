// The line engine and the Modbus TCP receiver fed arbitrary byte streams with arbitrary timings and
// splits, driven as the command line drives them. Whatever comes in, a reply handed out is a checked
// answer to the request sent, a wait always lies ahead, and an exchange ends once the line falls quiet.
//
// Input: the first byte picks the target (even: the engine, odd: the Modbus TCP receiver) and, for the
// engine, its settings. Then operations, each an operation byte and its operands:
//   0 r         start an exchange: read of (r % 4 + 1) * 9 registers, a write, or the mode switch
//   1 t         time passes: t x 0.25 ms, or t x 10 ms when t is odd
//   2 n bytes   n % 80 bytes received together, as read or held back in the driver
//   3 k a       the answer the request asks for, from address a, in pieces of k % 16 + 1 bytes
//   4 c         an exception reply with code c
//   5           the request's echo
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "protocol/crc.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "protocol/mbap.h"
#include "protocol/reply.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

using namespace kvnt::protocol;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using kvnt::fuzz::check;

struct Input {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    bool empty() const { return at >= data.size(); }
    std::uint8_t next() { return at < data.size() ? data[at++] : 0; }
};

Bytes sealed(Bytes frame) {
    const std::uint16_t crc = modbusCrc16(frame);
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

// A reply the engine handed out must pass the checks of the request it was handed out for.
void checkResult(const ExchangeResult& result, const Bytes& request, int retries) {
    check(result.request == request);
    check(result.attempts >= 1 || result.outcome == Outcome::NoAnswer);
    // Retries, and one more ask when an answer may be an earlier exchange's.
    check(result.attempts <= retries + 2);
    if (result.outcome != Outcome::Reply) return;
    check(expectedReplyLength(request) == result.reply.size());
    if (request[1] == kReadHoldingRegisters) {
        const auto count = std::uint16_t(request[4] << 8 | request[5]);
        const ReadReply checked = checkReadReply(result.reply, request[0], count);
        check(checked.fault == ReplyFault::None);
        check(result.registers == checked.registers);
    } else {
        check(result.registers.empty());
        RequestFrame frame{};
        std::copy_n(request.begin(), frame.size(), frame.begin());
        check(checkWriteReply(result.reply, request[0], frame).fault == ReplyFault::None);
    }
}

class Driver {
public:
    Driver(LineSettings settings) : m_engine(settings), m_retries(settings.retries) {}

    void start(Bytes request) {
        finish();
        m_request = std::move(request);
        m_engine.start(m_request, m_now);
        m_running = true;
        run();
    }
    void pass(std::chrono::microseconds span) {
        m_now += span;
        run();
    }
    void receive(std::span<const std::uint8_t> bytes, LineEngine::Arrival arrival) {
        if (bytes.empty()) return;
        m_engine.received(bytes, m_now, arrival);
        run();
    }
    const Bytes& request() const { return m_request; }
    // The line falls quiet: the exchange under way must end, within a bounded number of waits.
    void finish() {
        for (int waits = 0; m_running; ++waits) {
            check(waits < 10000);
            const LineEngine::Step step = m_engine.step(m_now);
            if (step.kind == LineEngine::Step::Kind::Wait) {
                check(step.until > m_now);
                m_now = step.until;
            }
            handle(step);
        }
    }

private:
    void run() {
        while (m_running) {
            const LineEngine::Step step = m_engine.step(m_now);
            if (step.kind == LineEngine::Step::Kind::Wait) {
                check(step.until > m_now); // a wait that is already over would spin the driver
                return;
            }
            handle(step);
        }
    }
    void handle(const LineEngine::Step& step) {
        if (step.kind == LineEngine::Step::Kind::Send) {
            check(std::equal(step.bytes.begin(), step.bytes.end(), m_request.begin(), m_request.end()));
            m_engine.sent(m_now);
        } else if (step.kind == LineEngine::Step::Kind::Done) {
            checkResult(m_engine.result(), m_request, m_retries);
            m_running = false;
        }
    }

    LineEngine m_engine;
    int m_retries;
    Bytes m_request;
    TimePoint m_now = TimePoint{} + 1s;
    bool m_running = false;
};

void fuzzEngine(Input& in, std::uint8_t setup) {
    const std::chrono::milliseconds gaps[] = {0ms, 5ms, 20ms, 100ms};
    LineSettings settings{.timeout = std::chrono::milliseconds(20 + (setup >> 1 & 7) * 60),
                          .learnTimeout = (setup >> 4 & 1) != 0,
                          .retries = setup >> 5 & 3,
                          .echo = (setup >> 7) ? EchoMode::Auto : EchoMode::Off,
                          .frameGap = gaps[setup >> 2 & 3]};
    Driver driver(settings);
    while (!in.empty()) {
        switch (in.next() % 6) {
        case 0: {
            const std::uint8_t r = in.next();
            const RequestFrame frame = r % 8 == 5   ? writeRequest(1, r % 35, r)
                                       : r % 8 == 6 ? RequestFrame{}
                                                    : readRequest(1, 0, std::uint16_t((r % 4 + 1) * 9 - 1));
            Bytes request(frame.begin(), frame.end());
            if (r % 8 == 6) request = {'Q', 'R', 'M', 'Z'};
            driver.start(request);
            break;
        }
        case 1: {
            const std::uint8_t t = in.next();
            driver.pass(t % 2 ? std::chrono::microseconds(t * 10000) : std::chrono::microseconds(t * 250));
            break;
        }
        case 2: {
            const std::size_t n = in.next() % 80;
            Bytes bytes;
            for (std::size_t i = 0; i < n && !in.empty(); ++i) bytes.push_back(in.next());
            driver.receive(bytes, n % 2 ? LineEngine::Arrival::HeldBack : LineEngine::Arrival::AsRead);
            break;
        }
        case 3: {
            const std::size_t piece = in.next() % 16 + 1;
            const std::uint8_t address = in.next() % 3;
            const Bytes& request = driver.request();
            if (request.size() != 8) break;
            Bytes reply;
            if (request[1] == kReadHoldingRegisters) {
                const std::size_t count = std::size_t(request[4] << 8 | request[5]);
                reply = {address, kReadHoldingRegisters, std::uint8_t(2 * count)};
                for (std::size_t i = 0; i < 2 * count; ++i) reply.push_back(in.next());
                reply = sealed(reply);
            } else {
                reply = request;
                reply[0] = address;
                reply = sealed(Bytes(reply.begin(), reply.begin() + 6));
            }
            for (std::size_t at = 0; at < reply.size(); at += piece) {
                const std::size_t end = std::min(reply.size(), at + piece);
                driver.receive(std::span(reply).subspan(at, end - at), LineEngine::Arrival::AsRead);
                driver.pass(std::chrono::microseconds(in.next() * 100));
            }
            break;
        }
        case 4:
            if (driver.request().size() == 8)
                driver.receive(
                    sealed({driver.request()[0], std::uint8_t(driver.request()[1] | 0x80), in.next()}),
                    LineEngine::Arrival::AsRead);
            break;
        case 5:
            driver.receive(driver.request(), LineEngine::Arrival::AsRead);
            break;
        }
    }
    driver.finish();
}

// Whatever the stream, a frame handed on is an RTU frame with a good CRC that fits the largest PDU,
// and a broken stream hands on nothing more.
void fuzzMbap(Input& in) {
    MbapReceiver receiver;
    receiver.expect(std::uint16_t(in.next() << 8 | in.next()));
    while (!in.empty()) {
        const std::size_t n = in.next() % 300;
        Bytes chunk;
        for (std::size_t i = 0; i < n && !in.empty(); ++i) chunk.push_back(in.next());
        const bool brokenBefore = receiver.broken();
        const auto frames = receiver.take(chunk);
        if (brokenBefore) check(frames.empty());
        for (const Bytes& frame : frames) {
            check(frame.size() >= 4 && frame.size() <= 256);
            const std::uint16_t crc = modbusCrc16(std::span(frame).first(frame.size() - 2));
            check(frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8));
        }
        check(!receiver.broken() || !receiver.fault().empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{std::span(data, size)};
    const std::uint8_t setup = in.next();
    if (setup % 2 == 0)
        fuzzEngine(in, setup);
    else
        fuzzMbap(in);
    return 0;
}
