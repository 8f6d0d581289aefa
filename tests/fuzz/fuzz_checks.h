// What every fuzzer checks with: a failed check ends the run, and libFuzzer keeps the input that did it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"

namespace kvnt::fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// What a terminal would get: no control character and no C1 control left.
inline void checkEscaped(std::string_view text) {
    const std::string shown = common::escapeControls(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        check(byte >= 0x20 && byte != 0x7F);
        if (byte == 0xC2 && i + 1 < shown.size()) check(static_cast<unsigned char>(shown[i + 1]) > 0x9F);
    }
}

} // namespace kvnt::fuzz
