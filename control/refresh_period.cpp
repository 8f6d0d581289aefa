#include "control/refresh_period.h"

#include <cmath>

#include "common/text.h"

namespace kvnt::control {

std::int32_t refreshPeriodMs(std::string_view intervalText) {
    const double ms = std::trunc(common::textToReal(intervalText) * 1000.0);
    if (!std::isfinite(ms)) return 0;
    // fmod is exact, so even 1e300 keeps its true low 32 bits (all zero) without an out-of-range cast.
    const double low = std::fmod(ms, 4294967296.0);
    const auto wrapped = static_cast<std::uint32_t>(static_cast<std::int64_t>(low));
    return static_cast<std::int32_t>(wrapped);
}

} // namespace kvnt::control
