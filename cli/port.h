#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/master.h"
#include "control/io/port_problem.h"
#include "control/io/qsettings_store.h"
#include "control/io/settings_store.h"

namespace kvnt::cli {

// The window's saved-selections file, $XDG_CONFIG_HOME/KVNT_B2/kvnt-host.conf, through the window's own
// store, read only: the command line never changes what the window saved.
class SavedSelections : public io::SettingsStore {
public:
    std::optional<std::string> text(const std::string& key) const override { return m_store.text(key); }
    bool setText(const std::string&, const std::string&) override { return false; }

private:
    io::QSettingsStore m_store;
};

// The port and the address the window would use with these saved selections, as "COMn" and a number;
// COM1 and address 1 when nothing is saved.
std::string savedPortText(const io::SettingsStore& store);
std::uint8_t savedAddress(const io::SettingsStore& store);

// n for "COMn" (any case), as the window names its ports; nothing for any other text.
std::optional<long> comNumber(std::string_view portText);

struct PortChoice {
    std::string device; // what is opened
    std::string shown;  // what messages call it: "COM1 (/dev/ttyUSB0)" or the path
};
PortChoice resolvePort(std::string_view portText, const io::SettingsStore& store);

// For "tcp://" and "modbus-tcp://" names: what is wrong with the HOST:PORT after the prefix (a port
// from 1 to 65535, nothing after it); empty when it is sound or the name is not a network one.
std::string networkPortProblem(std::string_view portText);

// The serial devices this machine has, as the window's port dialog lists them, /dev/serial/by-id names
// included ("NAME -> DEVICE").
std::vector<std::string> existingPorts();

// kvnt's words for a port problem, with what the user can do about it: the facts are the window's.
std::string portProblemMessage(const io::PortProblem& problem, const PortChoice& port);
// The same for a refused open.
std::string openFailureMessage(const OpenResult& result, const PortChoice& port);

} // namespace kvnt::cli
