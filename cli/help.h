#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace kvnt::cli {

// --help in plain words: each option with the name of its value (N, SECONDS, TEXT, FILE, or its names),
// then its meaning, range, default and what it needs or excludes. Never the parser's type names.
class PlainFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
};

// An enumeration by its names only (any case): a number, as the parser would otherwise take, is refused.
template <typename Enum> CLI::Validator namesOnly(std::map<std::string, Enum> names) {
    std::string list;
    for (const auto& [name, value] : names) list += (list.empty() ? "" : ", ") + name;
    return CLI::Validator(
        [names, list](std::string& text) -> std::string {
            std::string lower = text;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            const auto found = names.find(lower);
            if (found == names.end()) return "'" + text + "' is none of " + list;
            text = std::to_string(static_cast<long long>(found->second));
            return {};
        },
        "one of " + list);
}

} // namespace kvnt::cli
