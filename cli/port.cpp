/*
 * Turns what the user typed or the window saved as a port into a device to open, and turns a port
 * that fails into a message the user can act on. resolvePort keeps two texts apart from then on:
 * the exact device for opening, and a shown form with control characters escaped for messages.
 * Network names get a syntax check of their own in networkPortProblem. A refused open goes through
 * openFailureMessage into portProblemMessage, which also words a line lost later. The functions
 * keep no state between calls.
 */
#include "cli/port.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "control/io/port_info.h"
#include "control/io/port_name.h"
#include "control/saved_selection.h"

namespace kvnt::cli {

std::string savedPortText(const io::SettingsStore& store) {
    return "COM" + std::to_string(control::savedPortNumber(store).value_or(1));
}

std::uint8_t savedAddress(const io::SettingsStore& store) {
    return control::savedDeviceAddress(store).value_or(1);
}

// The length limits leave one to nine digits after the prefix, so the sum cannot overflow and
// still fits the int that resolvePort casts it to. "com12" gives 12 and "COM007" gives 7; "COM"
// alone and "COM1x" give nothing.
std::optional<long> comNumber(std::string_view portText) {
    if (portText.size() < 4 || portText.size() > 12) return std::nullopt;
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(portText[i])) != "COM"[i]) return std::nullopt;
    long number = 0;
    for (const char c : portText.substr(3)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

PortChoice resolvePort(std::string_view portText, const io::SettingsStore& store) {
    // "com3" is looked up through the store and shown as "COM3 (device)". Other text passes as the
    // device unchanged, since escaping it could name a different file; only the shown copy is
    // escaped.
    if (const auto number = comNumber(portText)) {
        const std::string device = io::portDeviceName(int(*number), store);
        return {device, "COM" + std::to_string(*number) + " (" + common::escapeControls(device) + ")"};
    }
    return {std::string(portText), common::escapeControls(portText)};
}

std::string networkPortProblem(std::string_view portText) {
    std::string_view rest;
    for (const std::string_view prefix : {std::string_view("tcp://"), std::string_view("modbus-tcp://")})
        if (portText.starts_with(prefix)) rest = portText.substr(prefix.size());
    if (rest.data() == nullptr) return {};
    const std::string shown(portText);
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // The closing bracket must be followed by a colon. In "[::1]:502" the bracket is at 4, so
        // the host is "::1" and the port starts at 6. The message repeats whichever prefix was
        // typed.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return "'" + shown + "' is not " +
                   std::string(portText.substr(0, portText.size() - rest.size())) + "[ADDRESS]:PORT";
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // The last colon divides, so "meter:502:" leaves an empty port, which is refused below.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return "'" + shown + "' has no port: write HOST:PORT";
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return "'" + shown + "' names no host";
    long number = 0;
    // Five digits at most keep the sum at or below 99999. The -1 passes through the loop untouched
    // and fails the same range test as 0 or 70000.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        number = -1;
    for (const char c : port) number = number < 0 ? number : number * 10 + (c - '0');
    if (number < 1 || number > 65535)
        return "'" + shown + "': the port must be a number from 1 to 65535, and nothing after it";
    return {};
}

std::vector<std::string> existingPorts() {
    std::vector<std::string> ports;
    for (const io::PortInfo& info : io::SystemPortSource().ports()) {
        ports.push_back(info.path.toStdString());
        // ports.back() is still the device path pushed just before, so the two pushes must stay in
        // this order.
        if (!info.byIdPath.isEmpty()) ports.push_back(info.byIdPath.toStdString() + " -> " + ports.back());
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// `lost` is tested before `failure`, so a line that closed gets its own words whatever `failure`
// holds. PortFailure::None gives an empty text.
std::string portProblemMessage(const io::PortProblem& problem, const PortChoice& port) {
    if (problem.lost)
        return "the line closed: " + port.shown + " went away (adapter unplugged or the other side hung up)";
    switch (problem.failure) {
    case io::PortFailure::None:
        return {};
    case io::PortFailure::NoSuchDevice: {
        std::string text = "no such port: " + port.shown + "\n";
        // The ports are listed afresh for the message, so it shows what is present now.
        const auto ports = existingPorts();
        if (ports.empty()) {
            text += "No serial ports were found on this machine.";
        } else {
            text += "Serial ports on this machine:";
            for (const auto& name : ports) text += "\n  " + name;
        }
        text += "\nAny device path can be given with --port, a pseudo-terminal too.";
        return text;
    }
    case io::PortFailure::PermissionDenied: {
        const std::string& group = problem.group;
        // Joining the group is not enough while root alone may open the port, so this text puts
        // the change of the port's group first.
        if (problem.rootOnly)
            return "permission denied on " + port.shown +
                   ": the port is open to root alone. Serial ports usually belong to the group '" + group +
                   "'; ask an administrator to give it to that group (a udev rule), then join it with: " +
                   io::joinGroupCommand(group) + " \"$USER\" and log in again.";
        return "permission denied on " + port.shown + ": your user must be in the port's group, '" + group +
               (group == "dialout" ? "'" : "' (usually 'dialout')") +
               ".\nJoin it with: " + io::joinGroupCommand(group) +
               " \"$USER\", then log out and in again (or run: newgrp " + group + ").";
    }
    case io::PortFailure::Busy: {
        std::string holder;
        // A holder without a program name is given by process number alone; without a holder the
        // text names the lock instead.
        if (problem.holder)
            holder = "process " + std::to_string(problem.holder->pid) +
                     (problem.holder->program.empty()
                          ? ""
                          : " (" + common::escapeControls(problem.holder->program) + ")");
        return "port busy: " + port.shown + " is in use by another program" +
               (holder.empty() ? " (it holds the port's lock file or exclusive open)" : ", " + holder) +
               ".\n"
               "Close that program, or disconnect it from the port, and try again.";
    }
    case io::PortFailure::Other:
        return "cannot open " + port.shown + ": " + problem.systemText;
    }
    return {};
}

// The failure is examined by the real device path, while the message uses the name the user knows.
std::string openFailureMessage(const OpenResult& result, const PortChoice& port) {
    return portProblemMessage(io::openProblem(result.failure, port.device, result.detail), port);
}

} // namespace kvnt::cli
