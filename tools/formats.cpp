#include "tools/formats.h"

#include <vector>

#include "record/hex.h"
#include "record/reply_text.h"
#include "record/time_stamp.h"
#include "protocol/catalogue.h"
#include "protocol/frames.h"

namespace kvnt::tools::formats {

std::string csvHeader() {
    // The header names remarks and units only; zeros stand in for the registers, as kvnt poll does.
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const std::vector<std::uint16_t> zeros(protocol::kRegisterCount, 0);
    return record::csvHeader(protocol::registerValues(zeros, catalogue));
}

std::string csvLine(const std::string& time, const protocol::RegisterValues& values) {
    return record::csvLine(time, values);
}

std::string isoTimeNow() {
    return record::isoTimeNow();
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    return record::hexBytes(bytes);
}

} // namespace kvnt::tools::formats
