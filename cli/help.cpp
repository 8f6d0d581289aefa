#include "cli/help.h"

#include <regex>
#include <sstream>
#include <vector>

namespace kvnt::cli {
namespace {

// The parser's words for a value: its type (INT, FLOAT, TEXT, ENUM, BOOLEAN), then what each check
// says, joined with colons: "INT:DECIMAL:INT in [1 - 4000000]", "ENUM:one of auto, off, on".
struct Described {
    std::string value;             // the name shown after the option
    std::vector<std::string> says; // plain words for the description
};

Described describe(const CLI::Option& option) {
    Described d;
    std::vector<std::string> parts;
    std::stringstream all(option.get_type_name());
    for (std::string part; std::getline(all, part, ':');) parts.push_back(part);
    const std::string type = parts.empty() ? std::string() : parts.front();
    d.value = type == "INT" || type == "UINT" ? "N" : type == "FLOAT" ? "NUMBER" : "TEXT";
    static const std::regex range(R"((?:INT|UINT|FLOAT) in \[(.*) - (.*)\])");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::smatch bounds;
        if (std::regex_match(part, bounds, range)) {
            d.says.push_back("from " + bounds[1].str() + " to " + bounds[2].str());
        } else if (part.rfind("one of ", 0) == 0) {
            std::string names = part.substr(7);
            for (std::size_t comma; (comma = names.find(", ")) != std::string::npos;)
                names.replace(comma, 2, "|");
            d.value = names;
        } else if (part == "SECONDS" || part == "FILE") {
            d.value = part;
        }
        // DECIMAL and the like only say how a number is written: digits, as everywhere.
    }
    if (option.get_type_name().empty()) d.value.clear(); // a flag takes no value
    return d;
}

} // namespace

std::string PlainFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    // Without the parser's "{false}" after a negated flag: its words say what it does.
    std::string name = CLI::Formatter::make_option_name(option, positional);
    for (std::size_t open; (open = name.find('{')) != std::string::npos;) {
        const std::size_t close = name.find('}', open);
        name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    return name;
}

std::string PlainFormatter::make_option_opts(const CLI::Option* option) const {
    const Described d = describe(*option);
    // A positional is its own value's name.
    std::string out = d.value.empty() || !option->nonpositional() ? std::string() : " " + d.value;
    if (option->get_required()) out += " (required)";
    return out;
}

std::string PlainFormatter::make_option_desc(const CLI::Option* option) const {
    std::string text = option->get_description();
    std::vector<std::string> says = describe(*option).says;
    // A flag's default is its absence; a negated pair says so in its words.
    if (!option->get_type_name().empty() && !option->get_default_str().empty())
        says.push_back("default " + option->get_default_str());
    for (const CLI::Option* other : option->get_needs()) says.push_back("needs " + other->get_name());
    for (const CLI::Option* other : option->get_excludes()) says.push_back("not with " + other->get_name());
    for (const std::string& said : says) text += "; " + said;
    return text;
}

} // namespace kvnt::cli
