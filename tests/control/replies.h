#pragma once

// Meter replies for the controller's tests, built with the protocol tests' own table-driven CRC.
#include <cstdint>
#include <vector>

#include "tests/protocol/support.h"

namespace kvnt::testing {

using protocol::testing::replyFor;
using protocol::testing::reseal;

// A plausible meter: address 1, 12.34 V (2 decimals), 1.500 A negative (3 decimals), 25.0 degrees.
inline const std::vector<std::uint16_t> kSampleRegisters{1,    0,   0x0213, 1234, 1500, 250,
                                                         1851, 456, 789,    1000, 144,  4560};

} // namespace kvnt::testing
