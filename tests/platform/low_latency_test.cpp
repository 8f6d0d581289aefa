#include "control/io/low_latency.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kvnt::io {
namespace {

#ifdef __linux__
// A pseudo-terminal has no serial driver to ask: the request is refused, and the line stays usable.
TEST(LowLatency, APseudoTerminalRefusesAndStillCarriesBytes) {
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    EXPECT_EQ(requestLowLatency(slave), LowLatency::Refused);
    const char byte = 'x';
    EXPECT_EQ(::write(master, &byte, 1), 1);
    char got = 0;
    EXPECT_EQ(::read(slave, &got, 1), 1);
    EXPECT_EQ(got, 'x');
    ::close(master);
    ::close(slave);
    EXPECT_EQ(requestLowLatency(-1), LowLatency::Refused);
}
#else
TEST(LowLatency, NothingIsAskedElsewhere) {
    EXPECT_EQ(requestLowLatency(0), LowLatency::NotAsked);
}
#endif

} // namespace
} // namespace kvnt::io
