#include "cli/readings.h"

#include "common/text.h"
#include "protocol/catalogue.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

std::optional<double> scaled(std::uint16_t raw, int decimals) {
    // One division, as the register list does, so 11880 with 3 decimals is 11.88 and not 11.879999….
    constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals < 0 || decimals > 3) return std::nullopt;
    return raw / kPowersOfTen[decimals];
}

} // namespace

ReadingValues readingValues(std::span<const std::uint16_t> registers) {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const protocol::RegisterValues shown = protocol::registerValues(registers, catalogue);
    ReadingValues values;
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        const auto reg = static_cast<std::size_t>(kReadings[n].reg);
        if (reg < shown.size()) {
            if (reg < registers.size() && shown[reg].scaledKnown) values[n] = shown[reg].scaled;
        } else if (reg < registers.size()) {
            const int decimals = int(reg) == kSecondVoltageRegister && kFormatRegister < int(registers.size())
                                     ? registers[kFormatRegister] >> 12
                                 : reg < catalogue.decimals.size() && !catalogue.decimals[reg].empty()
                                     ? common::textToInt(catalogue.decimals[reg])
                                     : -1;
            values[n] = scaled(registers[reg], decimals);
        }
    }
    return values;
}

} // namespace kvnt::cli
