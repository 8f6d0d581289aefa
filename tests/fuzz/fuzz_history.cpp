// Arbitrary text as a battery history file: the parser either refuses it with a reason or gives a
// history that writes out as a file it reads again, the same after that one rounding of the values,
// and whose extremes only ever move outwards.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "meter/history.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

using namespace kvnt;
using fuzz::check;
using fuzz::checkEscaped;
using Slot = std::optional<meter::Extreme> meter::History::*;

constexpr Slot kSlots[] = {&meter::History::lowestCharge,  &meter::History::highestVoltage,
                           &meter::History::lowestVoltage, &meter::History::highestDischarge,
                           &meter::History::highestCharge, &meter::History::highestTemperature};

meter::History reread(const meter::History& history) {
    std::string error;
    const auto again = meter::parseHistory(meter::historyJson(history), error);
    check(again.has_value());
    return *again;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto parsed = meter::parseHistory(text, error);
    checkEscaped(error);
    if (!parsed) {
        check(!error.empty());
        return 0;
    }
    // Six significant digits in the file: the first write rounds, and from then on nothing changes.
    const meter::History once = reread(*parsed);
    const meter::History twice = reread(once);
    check(once.sinceMs == parsed->sinceMs && twice.sinceMs == once.sinceMs);
    for (const Slot slot : kSlots) {
        const auto& before = (*parsed).*slot;
        const auto& first = once.*slot;
        const auto& second = twice.*slot;
        check(before.has_value() == first.has_value() && first.has_value() == second.has_value());
        if (!before) continue;
        check(std::isfinite(first->value));
        check(std::fabs(first->value - before->value) <= 1e-5 * std::fabs(before->value) + 1e-300);
        check(first->value == second->value && first->atMs == before->atMs && second->atMs == first->atMs);
    }

    // A reading taken in moves the extremes outwards or not at all.
    meter::History taken = *parsed;
    meter::ScaledRegisters r{};
    for (auto& x : r) x.known = true;
    const std::size_t values = size < 32 ? size : 32;
    for (std::size_t i = 0; i < values; ++i) r[i % r.size()].value = double(data[i]) - 100.0;
    meter::takeReading(taken, r, meter::WallTime{});
    for (const Slot slot : kSlots) check(!(*parsed.*slot) || (taken.*slot).has_value());
    check(!parsed->highestVoltage || taken.highestVoltage->value >= parsed->highestVoltage->value);
    check(!parsed->lowestVoltage || taken.lowestVoltage->value <= parsed->lowestVoltage->value);
    check(!parsed->lowestCharge || taken.lowestCharge->value <= parsed->lowestCharge->value);
    check(!parsed->highestTemperature ||
          taken.highestTemperature->value >= parsed->highestTemperature->value);
    return 0;
}
