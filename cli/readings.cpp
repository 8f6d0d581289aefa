#include "cli/readings.h"

#include "common/text.h"
#include "meter/registers.h"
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

int catalogueDecimals(int reg) {
    const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const auto n = static_cast<std::size_t>(reg);
    if (reg < 0 || n >= catalogue.decimals.size() || catalogue.decimals[n].empty()) return -1;
    return common::textToInt(catalogue.decimals[n]);
}

ReadingValues readingValues(std::span<const std::uint16_t> registers) {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    protocol::RegisterValues shown = protocol::registerValues(registers, catalogue);
    meter::signPower(shown);
    ReadingValues values;
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        const int reg = kReadings[n].reg;
        if (reg >= int(registers.size())) continue;
        if (reg < int(shown.size())) {
            if (shown[std::size_t(reg)].scaledKnown) values[n] = shown[std::size_t(reg)].scaled;
        } else {
            const int decimals =
                reg == kSecondVoltageRegister ? registers[kFormatRegister] >> 12 : catalogueDecimals(reg);
            values[n] = scaled(registers[std::size_t(reg)], decimals);
        }
    }
    return values;
}

} // namespace kvnt::cli
