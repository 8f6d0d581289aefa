#pragma once

namespace kvnt::io {

enum class LowLatency {
    NotAsked, // no port open, or a system without such a request
    Granted,  // the driver hands received bytes over at once
    Refused,  // a pseudo-terminal, a network port or a driver without it: bytes come as the driver sends
};

// Asks the serial driver behind the open descriptor `fd` for low-latency delivery: on Linux the
// serial low-latency flag, which FTDI's driver turns into a 1 ms latency timer. The line works either
// way; only the answer differs. Elsewhere nothing is asked.
LowLatency requestLowLatency(int fd);

} // namespace kvnt::io
