#pragma once

#include <cstdint>
#include <string_view>

namespace kvnt::control {

// Seconds as typed into the interval box, times 1000, truncated toward zero, low 32 bits as a signed
// number. Defined for every text: infinities and not-a-number give 0.
std::int32_t refreshPeriodMs(std::string_view intervalText);

} // namespace kvnt::control
