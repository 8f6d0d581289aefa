#include "sim/config_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace kvnt::sim {

namespace {

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

bool isSection(const std::string& line) {
    const std::string t = trimmed(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// An INI value as the settings reader expects it: quoted and escaped only when it has to be.
std::string iniValue(const std::string& value) {
    const bool plain = value.find_first_of(",;\"\\") == std::string::npos && !value.empty() &&
                       value.front() != ' ' && value.back() != ' ';
    if (plain) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string withPortLine(const std::string& text, int com, const std::string& device) {
    std::vector<std::string> lines;
    {
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) lines.push_back(line);
    }
    const std::string key = "COM" + std::to_string(com);
    const std::string entry = key + "=" + iniValue(device);

    std::size_t section = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (trimmed(lines[i]) == "[Ports]") {
            section = i;
            break;
        }
    if (section == lines.size()) {
        if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back("[Ports]");
        lines.push_back(entry);
    } else {
        std::size_t end = section + 1;
        while (end < lines.size() && !isSection(lines[end])) ++end;
        bool replaced = false;
        std::size_t lastFilled = section;
        for (std::size_t i = section + 1; i < end; ++i) {
            const std::string t = trimmed(lines[i]);
            if (t.empty()) continue;
            lastFilled = i;
            const auto eq = t.find('=');
            if (!replaced && eq != std::string::npos && trimmed(t.substr(0, eq)) == key) {
                lines[i] = entry;
                replaced = true;
            }
        }
        if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(lastFilled + 1), entry);
    }
    std::string out;
    for (const auto& line : lines) out += line + '\n';
    return out;
}

std::string pointPortAt(const std::string& configDir, int com, const std::string& device) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(configDir) / "KVNT_B2";
    const fs::path file = dir / "kvnt-host.conf";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();

    std::string text;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "cannot read " + file.string() + ": " + std::strerror(errno);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // Written beside it and renamed over it, so a reader never sees half a file.
    const fs::path temporary = dir / ("kvnt-host.conf.tmp" + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << withPortLine(text, com, device);
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return "cannot write " + temporary.string();
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return "cannot replace " + file.string() + ": " + ec.message();
    }
    return {};
}

} // namespace kvnt::sim
