// One reply's host work in the core: 75 bytes through the accumulator into twelve row texts, the
// request that asks for it, the CRC, and one exchange through the line engine. Build with the release preset
// and run kvnt-bench-core; the bar is one reply under 0.78 ms, 1% of its 78 ms on the line at 9600 baud.
#include <array>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "protocol/accumulator.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "protocol/rows.h"

namespace {

using namespace kvnt::protocol;

std::array<std::uint8_t, kReplyLength> sampleReply() {
    std::array<std::uint8_t, kReplyLength> reply{0x01, 0x03, 70};
    const std::uint16_t registers[12] = {1, 0, 0x0213, 1234, 1500, 250, 1851, 1000, 120, 1000, 140, 7550};
    for (std::size_t n = 0; n < 35; ++n) {
        const std::uint16_t value = n < 12 ? registers[n] : static_cast<std::uint16_t>(n * 997);
        reply[3 + 2 * n] = static_cast<std::uint8_t>(value >> 8);
        reply[4 + 2 * n] = static_cast<std::uint8_t>(value & 0xFF);
    }
    const std::uint16_t crc = modbusCrc16(std::span<const std::uint8_t>(reply.data(), 73));
    reply[73] = static_cast<std::uint8_t>(crc & 0xFF);
    reply[74] = static_cast<std::uint8_t>(crc >> 8);
    return reply;
}

void replyToRows(benchmark::State& state) {
    const auto reply = sampleReply();
    Catalogue catalogue = defaultCatalogue();
    RxState rx;
    std::string buffer;
    std::int64_t decoded = 0;
    for (auto _ : state) {
        for (const std::uint8_t byte : reply) {
            ByteOutcome outcome = accumulateByte(rx, buffer, byte);
            if (outcome.reply) {
                Rows rows = decodeReply(*outcome.reply, catalogue);
                benchmark::DoNotOptimize(rows);
                ++decoded;
            }
        }
    }
    if (decoded != state.iterations()) state.SkipWithError("a reply was not decoded");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
    state.SetLabel("one 75-byte reply to 12 rows");
}
BENCHMARK(replyToRows);

void requestBuilding(benchmark::State& state) {
    std::int32_t value = 0;
    for (auto _ : state) {
        RequestFrame read = readRequest(deviceAddress("1"));
        benchmark::DoNotOptimize(read);
        RequestFrame write = writeRequest(deviceAddress("1"), 5, clampWriteValue(value++ & 0xFFFF, "1250"));
        benchmark::DoNotOptimize(write);
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(sizeof(RequestFrame)));
    state.SetLabel("a read and a clamped write request");
}
BENCHMARK(requestBuilding);

void crcOfAReply(benchmark::State& state) {
    const auto reply = sampleReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply.data());
        std::uint16_t crc = modbusCrc16(std::span<const std::uint8_t>(reply.data(), 73));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * 73);
}
BENCHMARK(crcOfAReply);

} // namespace

// One exchange through the line engine, its reply in two packets as a USB adapter delivers it: the
// engine's share of a cycle's host work.
void exchangeInPackets(benchmark::State& state) {
    const auto reply = sampleReply();
    const RequestFrame request = readRequest(1);
    LineEngine engine;
    TimePoint now = TimePoint{} + std::chrono::seconds(1);
    std::int64_t taken = 0;
    for (auto _ : state) {
        engine.start(request, now);
        LineEngine::Step step = engine.step(now);
        engine.sent(now);
        now += std::chrono::milliseconds(20);
        engine.received(std::span<const std::uint8_t>(reply.data(), 62), now);
        now += std::chrono::milliseconds(16);
        engine.received(std::span<const std::uint8_t>(reply.data() + 62, reply.size() - 62), now);
        step = engine.step(now);
        taken += engine.result().outcome == Outcome::Reply;
        benchmark::DoNotOptimize(step);
        now += std::chrono::milliseconds(10);
    }
    if (taken != std::int64_t(state.iterations())) state.SkipWithError("a reply was not taken");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
}
BENCHMARK(exchangeInPackets);
