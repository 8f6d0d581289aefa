/*
 * Points a COM port at a device in an INI settings file and later takes that change back.
 * pointPortAt reads the file, has withPortLine edit the text and writes the result through
 * replaceWhole, noting in a PortEdit what restorePort needs. The text edits work on lines that
 * carry their own line ends, so untouched lines are joined again unchanged. The functions that
 * touch the disk report failure as a text, empty meaning success.
 */
#include "sim/config_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace kvnt::sim {

namespace {

namespace fs = std::filesystem;

// One line of the file and the line end that followed it ("\n", "\r\n", or none at the very end), so the
// file is put together again byte for byte.
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    // A final newline starts no further line: "a\n" gives one line, and empty text gives none.
    while (at < text.size()) {
        const auto newline = text.find('\n', at);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(at), ""});
            break;
        }
        Line line{text.substr(at, newline - at), "\n"};
        // The carriage return moves into the line end, so replacing a line's text keeps its CRLF.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = "\r\n";
        }
        lines.push_back(std::move(line));
        at = newline + 1;
    }
    return lines;
}

std::string joined(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.text + line.end;
    return out;
}

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    // A line of blanks alone comes back empty, which the callers use as their test for a blank
    // line.
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

bool isSection(const std::string& line) {
    const std::string t = trimmed(line);
    // The size test comes first because front() and back() need a non-empty string.
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The [Ports] section: its header's index and the index past its last line; nullopt when there is none.
std::optional<std::pair<std::size_t, std::size_t>> portsSection(const std::vector<Line>& lines) {
    // Only the first [Ports] header counts; its section runs to the next header or the end of the
    // file.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (trimmed(lines[i].text) == "[Ports]") {
            std::size_t end = i + 1;
            while (end < lines.size() && !isSection(lines[end].text)) ++end;
            return std::pair{i, end};
        }
    return std::nullopt;
}

bool hasKey(const std::string& line, const std::string& key) {
    const std::string t = trimmed(line);
    const auto eq = t.find('=');
    // The whole name before the equals sign must match, so COM1 does not find COM10, nor a line
    // commented out as ;COM1=x.
    return eq != std::string::npos && trimmed(t.substr(0, eq)) == key;
}

// An INI value as the settings reader expects it: quoted and escaped only when it has to be.
std::string iniValue(const std::string& value) {
    // An empty value is quoted too. A value such as a;b becomes "a;b", and a backslash inside
    // quotes is doubled.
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

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    // Inserting an empty file sets the string stream's fail bit, but str() still gives empty text,
    // so an empty file is not a read error.
    all << in.rdbuf();
    return all.str();
}

// Written beside it and renamed over it, so a reader never sees half a file; a symbolic link (a
// dotfiles folder, say) stays one, and the file keeps its permissions.
std::string replaceWhole(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::path target = file;
    // Renaming onto a link would replace the link itself, so its destination becomes the target.
    // canonical needs that to exist, so a dangling link is an error.
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        target = fs::canonical(file, ec);
        if (ec) return "cannot follow " + file.string() + ": " + ec.message();
    }
    // It lies in the target's own folder because a rename cannot cross file systems; the process
    // id keeps two running programs from sharing one temporary file.
    const fs::path temporary =
        target.parent_path() / (target.filename().string() + ".tmp" + std::to_string(::getpid()));
    {
        // The inner block closes the stream before the rename; the flush makes a failed write show
        // in the check below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return "cannot write " + temporary.string();
        }
    }
    // Permissions are copied before the rename, so the file does not appear under its name with
    // default ones. A failure here is not reported: the rename sets ec anew.
    if (fs::exists(target, ec)) fs::permissions(temporary, fs::status(target, ec).permissions(), ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return "cannot replace " + file.string() + ": " + ec.message();
    }
    return {};
}

} // namespace

std::string withPortLine(const std::string& text, int com, const std::string& device, PortEdit& edit) {
    std::vector<Line> lines = splitLines(text);
    const std::string key = "COM" + std::to_string(com);
    edit.entry = key + "=" + iniValue(device);
    // Only the fields describing the text edit are reset; before, fileExisted and createdFolders
    // stay as pointPortAt has set them.
    edit.previousLine.reset();
    edit.addedSection = edit.addedBlankLine = edit.addedLineEnd = false;

    const auto giveLineEnd = [&](std::size_t index) {
        // Without a line end here, the text added next would run on from this line.
        if (lines[index].end.empty()) {
            lines[index].end = "\n";
            edit.addedLineEnd = true;
        }
    };
    const auto section = portsSection(lines);
    if (!section) {
        if (!lines.empty()) giveLineEnd(lines.size() - 1);
        if (!lines.empty() && !trimmed(lines.back().text).empty()) {
            lines.push_back({"", "\n"});
            edit.addedBlankLine = true;
        }
        lines.push_back({"[Ports]", "\n"});
        lines.push_back({edit.entry, "\n"});
        edit.addedSection = true;
        return joined(lines);
    }
    const auto [header, end] = *section;
    // Starting at the header puts the entry right below it in an empty section. Otherwise it
    // follows the last non-blank line, ahead of the blank lines before the next section: after
    // [Ports], COM2=x and a blank line, it goes in at index 2.
    std::size_t lastFilled = header;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (trimmed(lines[i].text).empty()) continue;
        lastFilled = i;
        if (hasKey(lines[i].text, key)) {
            // Only the text is swapped, so the line keeps its own end; the first match ends the
            // search.
            edit.previousLine = lines[i].text;
            lines[i].text = edit.entry;
            return joined(lines);
        }
    }
    giveLineEnd(lastFilled);
    lines.insert(lines.begin() + std::ptrdiff_t(lastFilled + 1), Line{edit.entry, "\n"});
    return joined(lines);
}

std::string withPortLine(const std::string& text, int com, const std::string& device) {
    PortEdit edit;
    return withPortLine(text, com, device, edit);
}

std::string withoutPortLine(const std::string& text, const PortEdit& edit) {
    std::vector<Line> lines = splitLines(text);
    const auto section = portsSection(lines);
    if (!section) return text;
    auto [header, end] = *section;
    // end doubles as "not found", since no line of the section has that index.
    std::size_t ours = end;
    for (std::size_t i = header + 1; i < end && ours == end; ++i)
        if (trimmed(lines[i].text) == edit.entry) ours = i;
    if (ours == end) return text; // gone, or set to something else by someone else: theirs now
    if (edit.previousLine) {
        lines[ours].text = *edit.previousLine;
        return joined(lines);
    }
    lines.erase(lines.begin() + std::ptrdiff_t(ours));
    // The section is one line shorter now; header still holds because the erased line came after
    // it.
    --end;
    bool sectionEmpty = true;
    for (std::size_t i = header + 1; i < end; ++i)
        if (!trimmed(lines[i].text).empty()) sectionEmpty = false;
    // The header goes only if the edit added it and nothing is left below it, not even a blank
    // line.
    if (edit.addedSection && sectionEmpty && header + 1 == end) {
        lines.erase(lines.begin() + std::ptrdiff_t(header));
        // Once the header is erased, header == lines.size() means the section was the last in the
        // file. Otherwise the blank line now separates other content and stays.
        if (edit.addedBlankLine && header > 0 && trimmed(lines[header - 1].text).empty() &&
            header == lines.size()) {
            lines.erase(lines.begin() + std::ptrdiff_t(header - 1));
            --header;
        }
        // This comes after the blank line is removed, so it reaches the original last line: a=1
        // without a line end had grown a blank line, [Ports] and the entry, and is a=1 again.
        if (edit.addedLineEnd && header > 0 && header == lines.size()) lines[header - 1].end.clear();
    } else if (edit.addedLineEnd && ours == lines.size() && ours > 0) {
        lines[ours - 1].end.clear();
    }
    return joined(lines);
}

std::string pointPortAt(const std::string& configDir, int com, const std::string& device, PortEdit& edit) {
    const fs::path dir = fs::path(configDir) / "KVNT_B2";
    const fs::path file = dir / "kvnt-host.conf";
    edit = PortEdit{};
    std::error_code ec;
    std::vector<std::string> missing;
    // Runs before create_directories, after which nothing would be missing. Each parent goes in at
    // the front, giving outermost first; the check for a path that is its own parent ends the walk
    // at the root.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p.string());
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
    edit.createdFolders = missing;

    if (fs::exists(file, ec)) {
        const auto text = readWhole(file);
        if (!text) return "cannot read " + file.string() + ": " + std::strerror(errno);
        edit.before = *text;
        edit.fileExisted = true;
    }
    // The text passed is a reference to edit.before, so withPortLine must not change that field
    // while it fills in the others. For a new file it is empty.
    edit.written = withPortLine(edit.before, com, device, edit);
    if (auto error = replaceWhole(file, edit.written); !error.empty()) return error;
    // Filled in last, because restorePort takes an empty file name to mean that nothing was
    // written.
    edit.file = file.string();
    return {};
}

std::string restorePort(const PortEdit& edit) {
    if (edit.file.empty()) return {};
    std::error_code ec;
    const fs::path file = edit.file;
    if (fs::exists(file, ec)) {
        const auto now = readWhole(file);
        if (!now) return "cannot read " + file.string() + ": " + std::strerror(errno);
        // An exact match with what was written allows the saved text to go back whole; otherwise
        // only the entry is undone and other changes are kept.
        const std::string restored = *now == edit.written ? edit.before : withoutPortLine(*now, edit);
        // The file is deleted only if it did not exist before and nothing is left in it; text
        // added by others keeps it.
        if (!edit.fileExisted && restored.empty()) {
            fs::remove(file, ec);
            if (ec) return "cannot remove " + file.string() + ": " + ec.message();
        } else if (restored != *now) {
            if (auto error = replaceWhole(file, restored); !error.empty()) return error;
        }
    }
    // Only folders that are empty again: a program that ran against it may have left its own files there.
    for (auto folder = edit.createdFolders.rbegin(); folder != edit.createdFolders.rend(); ++folder)
        if (!fs::remove(*folder, ec)) break;
    // Folders are tried innermost first, and one that cannot be removed ends the loop without
    // counting as an error.
    return {};
}

} // namespace kvnt::sim
