#include "common/text.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvnt::common {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitText, KeepsEmptyPiecesButNoTrailingOne) {
    struct Case {
        const char* text;
        const char* separator;
        Pieces pieces;
    };
    const Case cases[] = {
        {"1,3,70", ",", {"1", "3", "70"}},
        {"1,3,70,", ",", {"1", "3", "70"}}, // a trailing separator adds no piece
        {"a,,b", ",", {"a", "", "b"}},      // two in a row give an empty piece
        {",a", ",", {"", "a"}},             // a leading one gives an empty first piece
        {",", ",", {""}},
        {",,", ",", {"", ""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"//V//A", "//", {"", "V", "A"}},
        {"a///b", "//", {"a", "/b"}}, // the scan takes the first separator from the left
        {"////次", "//", {"", "", "次"}},
        {"甲,乙", ",", {"甲", "乙"}},
        {"a℃b", "℃", {"a", "b"}},
        {"℃", "\x83", {"℃"}},                 // the separator's byte inside a character is not a separator
        {"\xE4,\xB8", ",", {"\xE4", "\xB8"}}, // a broken character does not swallow the separator
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' separator '" + c.separator + "'");
        EXPECT_EQ(splitText(c.text, c.separator), c.pieces);
    }
}

TEST(MapFullWidth, TurnsFullWidthFormsIntoAscii) {
    struct Case {
        const char* text;
        const char* mapped;
    };
    const Case cases[] = {
        {"０１２３４５６７８９", "0123456789"},
        {"＋－．", "+-."},
        {"！ＡＺａｚ｝", "!AZaz}"}, // U+FF01 and U+FF5D are the ends of the range
        {"￥", "$"},
        {"￣～", "~~"},
        {"　", " "},
        {"☆★", "**"},
        {"＄", "＄"}, // U+FF04 stays: the original code page has no full-width dollar there
        {"\xEF\xBC\x80", "\xEF\xBC\x80"}, // U+FF00, just below the range
        {"｟", "｟"},                     // U+FF5F, just above it
        {"地址:0000H ℃", "地址:0000H ℃"},
        {"\xEF\xBC", "\xEF\xBC"},         // cut short
        {"\xEF\xBC\x41", "\xEF\xBC\x41"}, // not a continuation byte
        {"\xFF\x90\xEF\xBC\x91", "\xFF\x90"
                                 "1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mapFullWidth(c.text), c.mapped);
    }
}

TEST(TextToInt, ReadsTheLeadingNumber) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"00123", 123},
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"-7", -7},
        {"+7", 7},
        {" \t\n\v\f\r42", 42},
        {"- 5", 0}, // the sign must touch the digits
        {"12.9", 12},
        {"0x1F", 0},
        {"１２３", 123},
        {"－１２", -12},
        {"＋１２", 12},
        {"　１２", 12}, // the ideographic blank counts as a blank
        {"2147483647", kMax},
        {"2147483648", kMax}, // out of range: saturates at the nearest limit
        {"99999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999", kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textToInt(c.text), c.value);
    }
}

TEST(TextToReal, ReadsTheLongestLeadingNumber) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"2.5", 2.5},
        {"5s", 5.0},
        {"0.0015", 0.0015},
        {"1e1", 10.0},
        {"1E1", 10.0},
        {"1d1", 10.0},
        {"1D-1", 0.1},
        {"2.5e+2", 250.0},
        {"1e", 1.0}, // an exponent letter without digits is not part of the number
        {"1e+", 1.0},
        {"1dx", 1.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5", -0.5},
        {" \t 3", 3.0},
        {"３", 3.0},
        {"－２．５", -2.5},
        {"１ｅ１", 10.0},
        {"1,5", 1.0}, // a comma is never a decimal point
        {"", 0.0},
        {"abc", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"e5", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"0x10", 0.0},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000000000000000000001e-300", 0.0},
        {"1000000000000000000000000000000000000000e300", kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textToReal(c.text), c.value);
    }
}

// A process locale with a decimal comma must not change how numbers are read.
TEST(TextToReal, IgnoresTheProcessLocale) {
    const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German"};
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : names) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const double value = textToReal("2.5");
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(value, 2.5) << "under " << chosen;
}

TEST(NumberTexts, DecimalAndHexadecimal) {
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(70), "70");
    EXPECT_EQ(decimalText(-5), "-5");
    EXPECT_EQ(decimalText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(hexText(0), "0");
    EXPECT_EQ(hexText(44), "2C");
    EXPECT_EQ(hexText(0xAB), "AB");
    EXPECT_EQ(hexText(0xFFFFFFFFu), "FFFFFFFF");
    // Zero-padded to a width: a register address, a byte, and a value wider than asked, which is never cut.
    EXPECT_EQ(hexText(11, 4), "000B");
    EXPECT_EQ(hexText(0, 2), "00");
    EXPECT_EQ(hexText(0x1F4, 2), "1F4");
    EXPECT_EQ(hexText(0xC5, 0), "C5");
}

TEST(HexBytes, UpperCasePairsSeparatedByBlanks) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},                                     // one byte: no blank
        {{0x01, 0x03, 0x00, 0x00}, "01 03 00 00"},          // leading zeros kept
        {{0xAB, 0xCD, 0xEF, 0xFF, 0x0A}, "AB CD EF FF 0A"}, // upper case, every nibble
        // A published read request: 01 03 00 00 00 0A is followed by C5 CD on the wire.
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, "01 03 00 00 00 0A C5 CD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hexBytes(c.bytes), c.text);
    }
}

TEST(HexBytes, ALongRunIsCutWithItsWholeCount) {
    const std::vector<std::uint8_t> frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    EXPECT_EQ(hexBytes(frame, 8), "01 03 00 00 00 0A C5 CD"); // exactly the limit: nothing left out
    EXPECT_EQ(hexBytes(frame, 3), "01 03 00 ... (8 bytes)");
    EXPECT_EQ(hexBytes(frame, 0), "... (8 bytes)");
}

TEST(EscapeControls, MakesEveryControlCharacterVisible) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text and UTF-8 stay", "12.34 V 温度 ℃ \\ \"x\"", "12.34 V 温度 ℃ \\ \"x\""},
        // ESC ] 0 ; title BEL sets a terminal's title; ESC [ 2 J clears the screen.
        {"a title and a cleared screen", "\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"a NUL cuts nothing", std::string("/dev/pts/\0x", 11), "/dev/pts/\\x00x"},
        {"line breaks and tabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"DEL", "a\x7f", "a\\x7F"},
        // U+009B is CSI on a terminal that takes C1 controls: as UTF-8, C2 9B.
        {"a C1 control",
         "\xc2\x9b"
         "2J",
         "\\u009B2J"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        // Bytes that are no UTF-8: a lone continuation, an overlong slash, a surrogate, a cut sequence.
        {"a lone continuation byte", "\x80", "\\x80"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"a UTF-16 surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"a sequence cut short", "\xe6\xb8", "\\xE6\\xB8"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"the largest character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeControls(c.text), c.shown);
    }
    EXPECT_EQ(escapeControls("line one\nline\x1b two\n", Newlines::Keep), "line one\nline\\x1B two\n");
}

} // namespace
} // namespace kvnt::common
