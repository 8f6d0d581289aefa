#pragma once

#include <string_view>

#include "protocol/frames.h" // kRegisterCount

namespace kvnt::protocol {

// What the window's English and the command line's headers call a register. The unit is the catalogue's.
struct RegisterName {
    std::string_view key;           // snake_case ASCII, unique: CSV headers, JSON fields
    std::string_view englishName;   // "Voltage"
    std::string_view englishRemark; // the catalogue's remark in English, short enough for the list's column
};

// Register n, 0..34; any other n gives a name with empty texts.
const RegisterName& registerName(int n);

// A catalogue unit in English, as files and English texts write it: 秒 is s, and 次 (a count) has none;
// every other unit (V, A, ℃, Ah, …) is a symbol already and stays as it is.
std::string_view englishUnit(std::string_view unit);

// The register whose catalogue remark is exactly `remark`, or -1.
int registerOfRemark(std::string_view remark);

} // namespace kvnt::protocol
