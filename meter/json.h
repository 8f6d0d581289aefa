#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small JSON reader and the one quoting rule for writing, for the files the tools keep. Strict: what
// RFC 8259 allows and nothing more, and no duplicate keys, since a file is either whole or refused.
namespace kvnt::meter::json {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;              // a string's contents (UTF-8), or a number as written
    std::vector<Value> items;      // an array's elements, or an object's values
    std::vector<std::string> keys; // an object's keys, in file order, beside their values in `items`

    const Value* find(std::string_view key) const;
    // A number written as an integer (no point, no exponent) within the 64-bit range.
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;
    bool isString() const { return kind == Kind::String; }
};

struct Parsed {
    std::optional<Value> value;
    std::string error;      // why not, in words, when value is empty
    std::size_t offset = 0; // byte where the fault was found
};

// Nesting deeper than `maxDepth` is refused, so a hostile file cannot exhaust the stack.
Parsed parse(std::string_view text, int maxDepth = 32);

// A string literal with its quotes; control characters, quote and backslash escaped, UTF-8 as it is.
std::string quoted(std::string_view text);

} // namespace kvnt::meter::json
