// kvnt-bench-modbus-load: Modbus TCP clients that read the 35 holding registers as fast as they can.
//
//   kvnt-bench-modbus-load HOST PORT CLIENTS SECONDS [RECONNECT_EVERY]
//
// Each client keeps one connection and reads unit 1 in a loop; with RECONNECT_EVERY (> 0) it closes and
// opens its connection after that many reads, as clients that come and go do. Prints the reads, the
// failed ones, and the read latency's median, 99th percentile and worst, in milliseconds.
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    std::vector<double> latencyMs;
    long failed = 0;
    long connects = 0;
};

Tally runClient(const char* host, int port, Clock::time_point end, long reconnectEvery) {
    Tally tally;
    tally.latencyMs.reserve(1 << 16);
    modbus_t* ctx = nullptr;
    long reads = 0;
    std::uint16_t registers[35];
    while (Clock::now() < end) {
        if (!ctx) {
            ctx = modbus_new_tcp(host, port);
            modbus_set_slave(ctx, 1);
            modbus_set_response_timeout(ctx, 2, 0);
            ++tally.connects;
            if (modbus_connect(ctx) != 0) {
                ++tally.failed;
                modbus_free(ctx);
                ctx = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
        }
        const auto start = Clock::now();
        const int got = modbus_read_registers(ctx, 0, 35, registers);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (got == 35) {
            tally.latencyMs.push_back(took);
        } else {
            ++tally.failed;
        }
        if (got != 35 || (reconnectEvery > 0 && ++reads % reconnectEvery == 0)) {
            modbus_close(ctx);
            modbus_free(ctx);
            ctx = nullptr;
        }
    }
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return tally;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: kvnt-bench-modbus-load HOST PORT CLIENTS SECONDS [RECONNECT_EVERY]\n");
        return 2;
    }
    const char* host = argv[1];
    const int port = std::atoi(argv[2]);
    const int clients = std::max(1, std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]);
    const long reconnectEvery = argc > 5 ? std::atol(argv[5]) : 0;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    std::mutex mutex;
    Tally all;
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n)
        threads.emplace_back([&] {
            Tally one = runClient(host, port, end, reconnectEvery);
            const std::lock_guard lock(mutex);
            all.latencyMs.insert(all.latencyMs.end(), one.latencyMs.begin(), one.latencyMs.end());
            all.failed += one.failed;
            all.connects += one.connects;
        });
    for (auto& thread : threads) thread.join();
    std::sort(all.latencyMs.begin(), all.latencyMs.end());
    const auto at = [&](double share) {
        if (all.latencyMs.empty()) return 0.0;
        return all
            .latencyMs[std::min(all.latencyMs.size() - 1, std::size_t(share * double(all.latencyMs.size())))];
    };
    std::printf("reads %zu failed %ld connects %ld median_ms %.3f p99_ms %.3f worst_ms %.3f\n",
                all.latencyMs.size(), all.failed, all.connects, at(0.5), at(0.99),
                all.latencyMs.empty() ? 0.0 : all.latencyMs.back());
    return all.latencyMs.empty() ? 1 : 0;
}
