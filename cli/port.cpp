#include "cli/port.h"

#include <grp.h>
#include <sys/stat.h>

#include <QSerialPortInfo>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "control/io/port_name.h"
#include "control/saved_selection.h"

namespace kvnt::cli {

std::string savedPortText(const io::SettingsStore& store) {
    return "COM" + std::to_string(control::savedPortNumber(store).value_or(1));
}

std::uint8_t savedAddress(const io::SettingsStore& store) {
    return control::savedDeviceAddress(store).value_or(1);
}

std::optional<long> comNumber(std::string_view portText) {
    if (portText.size() < 4 || portText.size() > 12) return std::nullopt;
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
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return "'" + shown + "' is not " +
                   std::string(portText.substr(0, portText.size() - rest.size())) + "[ADDRESS]:PORT";
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return "'" + shown + "' has no port: write HOST:PORT";
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return "'" + shown + "' names no host";
    long number = 0;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        number = -1;
    for (const char c : port) number = number < 0 ? number : number * 10 + (c - '0');
    if (number < 1 || number > 65535)
        return "'" + shown + "': the port must be a number from 1 to 65535, and nothing after it";
    return {};
}

std::vector<std::string> existingPorts() {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.systemLocation().toStdString());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", error)) {
        const auto target = std::filesystem::canonical(entry.path(), error);
        ports.push_back(entry.path().string() + (error ? "" : " -> " + target.string()));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

namespace {

// Who holds the port, from its lock file (the one Qt's serial port writes: LCK..<name> in a lock folder,
// the name the device's path below /dev with / as _; its first line the PID): "process 1234 (kvnt)",
// the program's name where /proc shows it; empty when no lock file names a process.
std::string lockHolder(const std::string& device) {
    std::string name = io::deviceItself(device);
    if (name.starts_with("/dev/")) name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/run/lock", "/var/lock", "/var/lock/lockdev", "/var/spool/locks",
                               "/var/spool/uucp", "/etc/locks", "/tmp", "/var/tmp"}) {
        std::ifstream lock(std::string(folder) + "/LCK.." + name);
        std::string pidText, program;
        if (!lock || !std::getline(lock, pidText)) continue;
        std::getline(lock, program);
        const auto begin = pidText.find_first_not_of(' ');
        if (begin == std::string::npos) continue;
        pidText.erase(0, begin);
        if (pidText.empty() || pidText.size() > 9 ||
            pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm("/proc/" + pidText + "/comm");
        std::string running;
        if (comm && std::getline(comm, running) && !running.empty()) program = running;
        return "process " + pidText + (program.empty() ? "" : " (" + common::escapeControls(program) + ")");
    }
    return {};
}

std::string groupOf(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return "dialout";
    if (const group* g = ::getgrgid(info.st_gid); g && g->gr_name) return g->gr_name;
    return std::to_string(info.st_gid);
}

} // namespace

std::string openFailureMessage(const OpenResult& result, const PortChoice& port) {
    switch (result.failure) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoSuchPort: {
        std::string text = "no such port: " + port.shown + "\n";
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
    case OpenFailure::PermissionDenied: {
        const std::string group = groupOf(port.device);
        if (group == "root")
            return "permission denied on " + port.shown +
                   ": the port is open to root alone. Serial ports usually belong to the group 'dialout'; "
                   "ask an administrator to give it to that group (a udev rule), then join it with: "
                   "sudo usermod -aG dialout \"$USER\" and log in again.";
        return "permission denied on " + port.shown + ": your user must be in the port's group, '" + group +
               (group == "dialout" ? "'" : "' (usually 'dialout')") + ".\nJoin it with: sudo usermod -aG " +
               group + " \"$USER\", then log out and in again (or run: newgrp " + group + ").";
    }
    case OpenFailure::Busy: {
        const std::string holder = lockHolder(port.device);
        return "port busy: " + port.shown + " is in use by another program" +
               (holder.empty() ? " (it holds the port's lock file or exclusive open)" : ", " + holder) +
               ".\n"
               "Close that program, or disconnect it from the port, and try again.";
    }
    case OpenFailure::Other:
        return "cannot open " + port.shown + ": " + result.detail;
    }
    return {};
}

} // namespace kvnt::cli
