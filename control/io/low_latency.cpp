#include "control/io/low_latency.h"

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace kvnt::io {

#ifdef __linux__
LowLatency requestLowLatency(int fd) {
    serial_struct info{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0) return LowLatency::Refused;
    if (info.flags & ASYNC_LOW_LATENCY) return LowLatency::Granted;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &info) != 0) return LowLatency::Refused;
    // Some drivers take the call and drop the flag: only what reads back counts.
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0 || !(info.flags & ASYNC_LOW_LATENCY)) return LowLatency::Refused;
    return LowLatency::Granted;
}
#else
LowLatency requestLowLatency(int) {
    return LowLatency::NotAsked;
}
#endif

} // namespace kvnt::io
