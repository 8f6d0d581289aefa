/*
 * Scales a block of registers and picks out the published readings, one slot for each entry of
 * kReadings.
 */
#include "cli/readings.h"

#include "protocol/catalogue.h"

namespace kvnt::cli {

ReadingValues readingValues(std::span<const std::uint16_t> registers) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const meter::ScaledRegisters scaled = meter::scaledNumbers(registers, catalogue);
    ReadingValues values;
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        const int reg = kReadings[n].reg;
        // The size test must come first, as it guards the index; a skipped reading stays empty.
        if (reg >= int(registers.size()) || !scaled[std::size_t(reg)].known) continue;
        values[n] = scaled[std::size_t(reg)].value;
    }
    return values;
}

} // namespace kvnt::cli
