/*
 * Reads JSON text into a tree of Value nodes and writes single quoted strings. parse makes a
 * Parser for one run, which descends recursively from parseValue into objects and arrays while one
 * cursor, m_at, moves forward through the text. A step that fails records the reason and position
 * through fail and returns false, and its callers pass that straight up, so run hands out either a
 * complete tree or an error. Numbers are only checked for form during parsing and stay as text;
 * Value::integer and Value::number convert them when asked.
 */
#include "meter/json.h"

#include <charconv>
#include <cmath>

namespace kvnt::meter::json {
namespace {

// Good for one run, since neither the cursor nor the error is ever reset. Each parse step starts
// with the cursor on the first character of its construct and, on success, leaves it just behind
// the last one. The text is only viewed, so it must outlive the run.
class Parser {
public:
    Parser(std::string_view text, int maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    Parsed run() {
        Parsed parsed;
        skipBlanks();
        Value value;
        // A failed parse can leave `value` half filled, so it is dropped here and only the error
        // leaves.
        if (!parseValue(value, 0)) {
            parsed.error = m_error;
            parsed.offset = m_errorAt;
            return parsed;
        }
        skipBlanks();
        // A document is one value and nothing else: "{} x" parses the object, then is refused with
        // offset 3.
        if (m_at != m_text.size()) {
            parsed.error = "text after the end of the document";
            parsed.offset = m_at;
            return parsed;
        }
        parsed.value = std::move(value);
        return parsed;
    }

private:
    // Keeps the first fault and returns false, so a caller can write `return fail(...)`. The
    // offset is wherever the cursor stands at the call, which is why some callers move m_at back
    // first.
    bool fail(std::string why) {
        if (m_error.empty()) {
            m_error = std::move(why);
            m_errorAt = m_at;
        }
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    // At the end this gives '\0', which matches no JSON token, so most callers need no end test of
    // their own. A real NUL byte in the text looks the same; where the difference matters, atEnd
    // decides.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    void skipBlanks() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_at;
    }
    // Compares just the word's own length. "truex" therefore passes here, and the left-over "x" is
    // refused by whatever expects a comma, a closing bracket or the end.
    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return fail("unknown word");
        m_at += word.size();
        return true;
    }

    bool parseValue(Value& out, int depth) {
        // The outermost value has depth 0 and each object or array adds 1, so in "[[1]]" the
        // number is at depth 2. Scalars are counted as well: a limit of 1 accepts "[[]]" but
        // refuses "[[1]]".
        if (depth > m_maxDepth) return fail("nested too deeply");
        switch (peek()) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"':
            out.kind = Value::Kind::String;
            return parseString(out.text);
        case 't':
            out.kind = Value::Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Value::Kind::Bool;
            return literal("false");
        case 'n':
            out.kind = Value::Kind::Null;
            return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parseNumber(out);
            return fail(atEnd() ? "the document ends early" : "not a value");
        }
    }

    bool parseObject(Value& out, int depth) {
        out.kind = Value::Kind::Object;
        ++m_at;
        skipBlanks();
        // The empty object is settled before the loop. Inside the loop a key is required after
        // every comma, so {"a":1,} is refused.
        if (peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (peek() != '"') return fail("a key must be a string");
            std::string key;
            const std::size_t keyAt = m_at;
            if (!parseString(key)) return false;
            for (const std::string& seen : out.keys)
                if (seen == key) {
                    // Puts the reported offset on the opening quote of the repeated key instead of
                    // behind it.
                    m_at = keyAt;
                    return fail("key \"" + key + "\" appears twice");
                }
            skipBlanks();
            if (peek() != ':') return fail("':' expected after a key");
            ++m_at;
            skipBlanks();
            Value value;
            if (!parseValue(value, depth + 1)) return false;
            // Key and value are added together, and only once the value has parsed, so keys[i]
            // belongs to items[i]. Value::find depends on that.
            out.keys.push_back(std::move(key));
            out.items.push_back(std::move(value));
            skipBlanks();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == '}') {
                ++m_at;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool parseArray(Value& out, int depth) {
        out.kind = Value::Kind::Array;
        ++m_at;
        skipBlanks();
        // As with objects, only a bracket directly after the opening one may close without a
        // value: "[1,]" reaches parseValue at ']' and fails there.
        if (peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipBlanks();
            Value value;
            if (!parseValue(value, depth + 1)) return false;
            out.items.push_back(std::move(value));
            skipBlanks();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == ']') {
                ++m_at;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    // Walks the JSON number grammar without computing anything. Keeping the digits as written lets
    // a large integer reach Value::integer without being rounded through a double.
    bool parseNumber(Value& out) {
        const std::size_t start = m_at;
        const auto digits = [this] {
            const std::size_t from = m_at;
            while (peek() >= '0' && peek() <= '9') ++m_at;
            return m_at - from;
        };
        if (peek() == '-') ++m_at;
        // A leading zero must stand alone. For "01" the number ends after the 0, and the 1 is then
        // refused by the caller as unexpected text.
        if (peek() == '0') {
            ++m_at;
        } else if (digits() == 0) {
            return fail("a number needs digits");
        }
        if (peek() == '.') {
            ++m_at;
            if (digits() == 0) return fail("digits expected after the point");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-') ++m_at;
            if (digits() == 0) return fail("digits expected in the exponent");
        }
        out.kind = Value::Kind::Number;
        out.text = std::string(m_text.substr(start, m_at - start));
        return true;
    }

    bool hex4(unsigned& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = unsigned(c - 'A' + 10);
            else
                return fail("four hex digits expected after \\u");
            code = code * 16 + digit;
            ++m_at;
        }
        return true;
    }

    // Expects a code that is no surrogate and at most 0x10FFFF, which parseString ensures. U+20AC
    // takes the three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, that is E2 82 AC.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // One UTF-8 character, checked: no overlong forms, no surrogates, nothing past U+10FFFF.
    bool utf8Character(std::string& out) {
        const auto lead = static_cast<unsigned char>(peek());
        int length = 0;
        unsigned code = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, code = lead & 0x1Fu;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, code = lead & 0x0Fu;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, code = lead & 0x07u;
        else
            return fail("not UTF-8");
        // Must come before the loop, which indexes the text directly and not through peek.
        if (m_at + std::size_t(length) > m_text.size()) return fail("not UTF-8");
        for (int i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(m_text[m_at + std::size_t(i)]);
            if ((c & 0xC0) != 0x80) return fail("not UTF-8");
            code = code << 6 | (c & 0x3Fu);
        }
        // The lead byte alone does not rule out every bad form, so the decoded code is checked
        // too: E0 80 80 gives 0, below the least value 0x800 for three bytes, ED A0 80 gives the
        // surrogate 0xD800, and F4 90 80 80 gives 0x110000.
        const unsigned least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail("not UTF-8");
        out.append(m_text.substr(m_at, std::size_t(length)));
        m_at += std::size_t(length);
        return true;
    }

    bool parseString(std::string& out) {
        ++m_at; // the opening quote
        for (;;) {
            if (atEnd()) return fail("a string is not closed");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) return fail("a control character inside a string");
            if (c >= 0x80) {
                // utf8Character copies the whole character and moves the cursor itself, so the
                // single-byte step below must be skipped.
                if (!utf8Character(out)) return false;
                continue;
            }
            ++m_at;
            if (c != '\\') {
                out.push_back(char(c));
                continue;
            }
            const char e = peek();
            ++m_at;
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xDC00 && code <= 0xDFFF) return fail("a lone low surrogate");
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (m_text.substr(m_at, 2) != "\\u") return fail("a high surrogate without its pair");
                    m_at += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its pair");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                // Steps back onto the character after the backslash so the offset names it. When
                // the text ends right after the backslash, this also brings the cursor back from
                // one past the end.
                --m_at;
                return fail("an unknown escape");
            }
        }
    }

    std::string_view m_text;
    int m_maxDepth;
    std::size_t m_at = 0;
    std::string m_error;
    std::size_t m_errorAt = 0;
};

} // namespace

// Null means the key is absent or this is not an object; a key whose value is JSON null gives a
// pointer to a Value of kind Null. The pointer leads into `items` and lasts only as long as that
// vector is left unchanged.
const Value* Value::find(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &items[i];
    return nullptr;
}

// Goes by how the number is written, not by its worth: "1.0" and "1e3" give nothing although both
// are whole. Values outside 64 bits are refused by from_chars, not clamped.
std::optional<std::int64_t> Value::integer() const {
    if (kind != Kind::Number || text.find_first_of(".eE") != std::string::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> Value::number() const {
    if (kind != Kind::Number) return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1e999" is a well-formed number but lies outside the range of a double, so it gives nothing
    // instead of infinity.
    if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The result owns its strings, so it stays valid after `text` is gone.
Parsed parse(std::string_view text, int maxDepth) {
    return Parser(text, maxDepth).run();
}

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace kvnt::meter::json
