/*
 * Cuts UTF-8 text into pieces, reads numbers from it and makes it printable, and writes integers
 * and bytes as decimal or hex text. Splitting, full-width mapping and escaping move through a text
 * by the result of characterLength, which is at least 1, so malformed input cannot stall their
 * loops. The two number readers first take an ASCII copy from mapFullWidth, scan it by hand and
 * stop at the first character that does not fit. No function keeps state between calls.
 */
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>

namespace kvnt::common {
namespace {

// Length of the well-formed UTF-8 character at `pos`; 1 for a byte that does not start one, so invalid
// input is stepped over byte by byte.
std::size_t characterLength(std::string_view text, std::size_t pos) {
    // `pos` must lie inside the text; there is no check for an empty or exhausted one.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte has a narrower range after some leads: E0 needs A0 or more, else the
        // form is overlong, and ED stops at 9F, which shuts out the surrogates from U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or more against overlong forms; F4 stops at 8F, since U+10FFFF is the last
        // code point.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // A character cut off by the end of the text counts as a bad byte; this also keeps the loop
    // below in range.
    if (pos + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 1;
    }
    return length;
}

// The ASCII form of a three-byte full-width character, or 0 when it has none.
char asciiForm(unsigned char b0, unsigned char b1, unsigned char b2) {
    // Example: EF BC 91 gives F000 + F00 + 11 = U+FF11, and FF11 - FF01 + 21 = 31 in hex, the
    // digit 1.
    const char32_t code = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
    // U+FF04 has no ASCII form: the original code page writes the full-width dollar as another code.
    if (code >= 0xFF01 && code <= 0xFF5D && code != 0xFF04) return static_cast<char>(code - 0xFF01 + 0x21);
    switch (code) {
    case 0xFFE5:
        return '$';
    case 0xFFE3:
    case 0xFF5E:
        return '~';
    case 0x3000:
        return ' ';
    case 0x2605:
    case 0x2606:
        return '*';
    default:
        return 0;
    }
}

// Plain comparisons keep the locale out of it and need no cast for bytes above 0x7F.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipBlanks(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

} // namespace

// Example: "a,,b," split at "," gives "a", "" and "b"; nothing follows the last comma, so no
// fourth piece is added.
std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    // An empty separator would match everywhere and move `pos` by 0, so the loop below would never
    // end.
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pieceStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Near the end substr returns fewer bytes, which simply compare unequal. Matches are tried
        // only where a character starts, never inside a well-formed one.
        if (text.substr(pos, separator.size()) == separator) {
            pieces.emplace_back(text.substr(pieceStart, pos - pieceStart));
            pos += separator.size();
            pieceStart = pos;
        } else {
            pos += characterLength(text, pos);
        }
    }
    if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::string mapFullWidth(std::string_view text) {
    std::string mapped;
    // Enough for any input: a mapped character shrinks from three bytes to one, the others keep
    // their length.
    mapped.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = characterLength(text, pos);
        char ascii = 0;
        // Length 3 means characterLength has already checked both following bytes, so reading them
        // stays in range.
        if (length == 3) {
            ascii =
                asciiForm(static_cast<unsigned char>(text[pos]), static_cast<unsigned char>(text[pos + 1]),
                          static_cast<unsigned char>(text[pos + 2]));
        }
        if (ascii != 0) {
            mapped.push_back(ascii);
        } else {
            mapped.append(text.substr(pos, length));
        }
        pos += length;
    }
    return mapped;
}

// Whatever follows the digits is ignored: "12abc" gives 12.
std::int32_t textToInt(std::string_view text) {
    const std::string ascii = mapFullWidth(text);
    std::size_t pos = skipBlanks(ascii);
    bool negative = false;
    if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-')) {
        negative = ascii[pos] == '-';
        ++pos;
    }
    // Accumulated as a magnitude one past INT32_MAX at most, so the limits saturate without overflow.
    constexpr std::int64_t kMaxMagnitude = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; pos < ascii.size() && isDigit(ascii[pos]); ++pos) {
        magnitude = magnitude * 10 + (ascii[pos] - '0');
        // Clamping at every step keeps the next product near 2.1e10, far inside 64 bits, however
        // many digits follow.
        if (magnitude > kMaxMagnitude) magnitude = kMaxMagnitude;
    }
    // The magnitude 2147483648 fits only as a negative number; the positive result is cut to one
    // less.
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min(magnitude, kMaxMagnitude - 1));
}

// Collects the number without its sign in `number`, lets std::from_chars convert it and puts the
// sign back at the end.
double textToReal(std::string_view text) {
    const std::string ascii = mapFullWidth(text);
    std::size_t pos = skipBlanks(ascii);
    std::string number; // the number found, in the form std::from_chars reads
    bool negative = false;
    if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-')) {
        negative = ascii[pos] == '-';
        ++pos;
    }
    // Decimal exponent of the first non-zero digit, to tell overflow from underflow when the
    // conversion reports its result out of range.
    std::int64_t leadExponent = 0;
    bool seenNonZero = false;
    std::size_t digits = 0;
    // Counted from the first non-zero digit on, so "0012" gives 2 and a lead exponent of 1.
    std::int64_t integerDigits = 0;
    for (; pos < ascii.size() && isDigit(ascii[pos]); ++pos, ++digits) {
        number.push_back(ascii[pos]);
        if (seenNonZero) {
            ++integerDigits;
        } else if (ascii[pos] != '0') {
            seenNonZero = true;
            integerDigits = 1;
        }
    }
    // Without a non-zero integer digit this is -1, which the first non-zero fraction digit
    // replaces.
    leadExponent = integerDigits - 1;
    if (pos < ascii.size() && ascii[pos] == '.') {
        number.push_back('.');
        std::int64_t fractionPlace = 0;
        for (++pos; pos < ascii.size() && isDigit(ascii[pos]); ++pos, ++digits) {
            number.push_back(ascii[pos]);
            --fractionPlace;
            if (!seenNonZero && ascii[pos] != '0') {
                seenNonZero = true;
                // In ".004" the 4 stands at place -3, so the lead exponent is -3.
                leadExponent = fractionPlace;
            }
        }
    }
    // A lone sign or point, an empty text, "inf" and "nan" all end here and never reach
    // std::from_chars.
    if (digits == 0) return 0.0;
    if (pos < ascii.size() &&
        (ascii[pos] == 'e' || ascii[pos] == 'E' || ascii[pos] == 'd' || ascii[pos] == 'D')) {
        // A separate position, and nothing is appended yet, so "3e" or "3e+" still reads as 3.
        std::size_t exponentPos = pos + 1;
        bool exponentNegative = false;
        if (exponentPos < ascii.size() && (ascii[exponentPos] == '+' || ascii[exponentPos] == '-')) {
            exponentNegative = ascii[exponentPos] == '-';
            ++exponentPos;
        }
        // The letter belongs to the number only when digits follow it.
        if (exponentPos < ascii.size() && isDigit(ascii[exponentPos])) {
            // The letter d is rewritten too, as std::from_chars knows only e: "2.5d3" becomes
            // "2.5e3".
            number.push_back('e');
            if (exponentNegative) number.push_back('-');
            std::int64_t exponent = 0;
            for (; exponentPos < ascii.size() && isDigit(ascii[exponentPos]); ++exponentPos) {
                number.push_back(ascii[exponentPos]);
                // The cap stops a long exponent from overflowing this count; `number` still gets
                // every digit.
                exponent = std::min<std::int64_t>(exponent * 10 + (ascii[exponentPos] - '0'), 1'000'000'000);
            }
            leadExponent += exponentNegative ? -exponent : exponent;
        }
    }
    // For a zero the lead exponent says nothing about size, so "0e999" is settled here; "-0" keeps
    // its sign.
    if (!seenNonZero) return negative ? -0.0 : 0.0;
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // std::from_chars reports too large and too small alike and leaves `value` untouched.
        // "0.001e400" has lead exponent -3 + 400 = 397 and gives infinity, "1e-400" has -400 and
        // gives 0.
        value = leadExponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{}) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::string decimalText(std::int64_t value) {
    // The longest value, the 64-bit minimum, takes 20 characters. std::to_chars writes no
    // terminator, so the end comes from result.ptr.
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    return std::string(digits, result.ptr);
}

std::string hexText(std::uint32_t value) {
    char digits[12];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value, 16);
    std::string text(digits, result.ptr);
    // std::to_chars writes hex letters in lower case.
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string hexText(std::uint32_t value, std::size_t digits) {
    std::string text = hexText(value);
    // The comparison also keeps the unsigned subtraction from wrapping when the text is already
    // longer.
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        // The blank goes before each pair but the first, so none trails.
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t shownAtMost) {
    // Also guarantees that first() below is never asked for more bytes than there are.
    if (bytes.size() <= shownAtMost) return hexBytes(bytes);
    const std::string shown = hexBytes(bytes.first(shownAtMost));
    // Five bytes with a limit of 2 give "01 03 ... (5 bytes)"; with a limit of 0 the text starts
    // at the dots.
    return shown + (shown.empty() ? "" : " ") + "... (" + decimalText(std::int64_t(bytes.size())) + " bytes)";
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t utf8Length(std::string_view text) {
    // ASCII must be settled first, because characterLength answers 1 for it as well as for a bad
    // byte. `text` must not be empty.
    if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
    const std::size_t length = characterLength(text, 0);
    return length > 1 ? length : 0; // characterLength steps over a bad byte as 1
}

void appendHex(std::string& out, const char* prefix, unsigned value, std::size_t digits) {
    out += prefix;
    out += hexText(value, digits);
}

} // namespace

std::string escapeControls(std::string_view text, Newlines newlines) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        const auto lead = static_cast<unsigned char>(text[0]);
        if (length == 0) {
            appendHex(out, "\\x", lead, 2);
            // Only one byte is dropped, so a valid character right after a broken sequence is
            // still read as itself.
            text.remove_prefix(1);
            continue;
        }
        // Has to come before the next branch, which copies every other multi-byte character
        // unchanged; C2 A0 and above are no controls.
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {
            appendHex(out, "\\u", static_cast<unsigned char>(text[1]), 4); // C1: U+0080 to U+009F
        } else if (length > 1 || (lead >= 0x20 && lead != 0x7F)) {
            out.append(text.substr(0, length));
        } else if (lead == '\n') {
            out += newlines == Newlines::Keep ? "\n" : "\\n";
        } else if (lead == '\r') {
            out += "\\r";
        } else if (lead == '\t') {
            out += "\\t";
        } else {
            // What is left is the other C0 controls and DEL, such as \x07.
            appendHex(out, "\\x", lead, 2);
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace kvnt::common
