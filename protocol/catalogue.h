#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvnt::protocol {

// The four catalogue texts exactly as the window stores them: 35 entries each, joined by "//".
extern const std::string_view kDecimalsText;
extern const std::string_view kUnitsText;
extern const std::string_view kRemarksText;
extern const std::string_view kMaxLimitsText;

inline constexpr std::string_view kCatalogueSeparator = "//";

// Entry n (from 0) of each table belongs to register n.
struct Catalogue {
    std::vector<std::string> decimals;
    std::vector<std::string> units;
    std::vector<std::string> remarks;
    std::vector<std::string> maxLimits;
};

Catalogue loadCatalogue(std::string_view decimalsText, std::string_view unitsText,
                        std::string_view remarksText, std::string_view maxLimitsText);
Catalogue defaultCatalogue();

} // namespace kvnt::protocol
