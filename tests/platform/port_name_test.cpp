/*
 * Checks how a port number becomes a device name, and which names count as device paths. The
 * Windows and Linux naming functions are both called whatever the build platform, so either build
 * covers both tables. The lookup that goes through a settings store depends on the platform, so
 * its expectations are split by _WIN32 and a map in memory stands in for the stored settings.
 */
#include "control/io/port_name.h"
#include "control/io/settings_store.h"

#include <gtest/gtest.h>

#include <map>

namespace kvnt::io {
namespace {

// The device names written out by hand: "\\.\COMn" is the Win32 device namespace form, which also
// reaches COM10 and above; /dev/ttyUSB0 is the first USB serial adapter on Linux.
struct Names {
    int portNumber;
    const char* windows;
    const char* linuxName;
};
const Names kNames[] = {
    {1, R"(\\.\COM1)", "/dev/ttyUSB0"},    {2, R"(\\.\COM2)", "/dev/ttyUSB1"},
    {3, R"(\\.\COM3)", "/dev/ttyUSB2"},    {4, R"(\\.\COM4)", "/dev/ttyUSB3"},
    {5, R"(\\.\COM5)", "/dev/ttyUSB4"},    {6, R"(\\.\COM6)", "/dev/ttyUSB5"},
    {7, R"(\\.\COM7)", "/dev/ttyUSB6"},    {8, R"(\\.\COM8)", "/dev/ttyUSB7"},
    {9, R"(\\.\COM9)", "/dev/ttyUSB8"},    {10, R"(\\.\COM10)", "/dev/ttyUSB9"},
    {11, R"(\\.\COM11)", "/dev/ttyUSB10"}, {12, R"(\\.\COM12)", "/dev/ttyUSB11"},
    {13, R"(\\.\COM13)", "/dev/ttyUSB12"}, {14, R"(\\.\COM14)", "/dev/ttyUSB13"},
    {15, R"(\\.\COM15)", "/dev/ttyUSB14"}, {16, R"(\\.\COM16)", "/dev/ttyUSB15"},
    {17, R"(\\.\COM17)", "/dev/ttyUSB16"}, {18, R"(\\.\COM18)", "/dev/ttyUSB17"},
    {19, R"(\\.\COM19)", "/dev/ttyUSB18"}, {20, R"(\\.\COM20)", "/dev/ttyUSB19"},
};

// The map is public so that a test can plant entries directly. A missing key gives nullopt, but a
// key stored with empty text gives an engaged, empty optional, and the two must stay distinct for
// the fallback tests.
class MapStore : public SettingsStore {
public:
    std::optional<std::string> text(const std::string& key) const override {
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool setText(const std::string& key, const std::string& value) override {
        values[key] = value;
        return true;
    }
    std::map<std::string, std::string> values;
};

// Windows keeps the number while Linux counts from zero, so port 20 is COM20 but ttyUSB19. Passing
// nullopt means no device is configured.
TEST(PortName, EveryPortOfTheSelector) {
    for (const Names& n : kNames) {
        SCOPED_TRACE(n.portNumber);
        EXPECT_EQ(windowsPortName(n.portNumber), n.windows);
        EXPECT_EQ(linuxPortName(n.portNumber, std::nullopt), n.linuxName);
    }
}

TEST(PortName, WindowsFormIsBackslashBackslashDotBackslash) {
    const std::string name = windowsPortName(3);
    // Four prefix characters plus "COM3" make 8. The assertion stops the test before the indexing
    // below could run past a shorter name.
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(name[0], '\\');
    EXPECT_EQ(name[1], '\\');
    EXPECT_EQ(name[2], '.');
    EXPECT_EQ(name[3], '\\');
    EXPECT_EQ(name.substr(4), "COM3");
}

TEST(PortName, ConfiguredDeviceWinsUnlessEmpty) {
    EXPECT_EQ(linuxPortName(1, std::string("/dev/ttyS0")), "/dev/ttyS0");
    EXPECT_EQ(linuxPortName(20, std::string("/dev/ttyACM0")), "/dev/ttyACM0");
    // An empty entry is no entry: the adapter's name is used.
    EXPECT_EQ(linuxPortName(2, std::string()), "/dev/ttyUSB1");
}

TEST(PortName, DeviceForThisPlatform) {
    MapStore store;
    store.values["Ports/COM3"] = "/dev/pts/7";
#ifdef _WIN32
    EXPECT_EQ(portDeviceName(3, store), R"(\\.\COM3)");
    EXPECT_EQ(portDeviceName(4, store), R"(\\.\COM4)");
#else
    EXPECT_EQ(portDeviceName(3, store), "/dev/pts/7");
    EXPECT_EQ(portDeviceName(4, store), "/dev/ttyUSB3");
    // The key now exists with empty text, so the store returns a value, and the adapter's name
    // must still come out.
    store.values["Ports/COM4"] = "";
    EXPECT_EQ(portDeviceName(4, store), "/dev/ttyUSB3");
#endif
}

TEST(PortName, ANameWithAControlCharacterIsNoDevicePath) {
    EXPECT_TRUE(isDevicePath("/dev/ttyUSB0"));
    EXPECT_TRUE(isDevicePath("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
    EXPECT_TRUE(isDevicePath(R"(\\.\COM3)"));
    EXPECT_TRUE(isDevicePath("/dev/Zähler 1")); // UTF-8 and blanks are names like any other
    EXPECT_FALSE(isDevicePath(""));
    // As QSettings reads COM1=/dev/pts/\0: the system would open /dev/pts/.
    EXPECT_FALSE(isDevicePath(std::string("/dev/pts/\0", 10)));
    EXPECT_FALSE(isDevicePath("/dev/ttyUSB0\n"));
    EXPECT_FALSE(isDevicePath("/dev/tty\x1b[2J"));
    // DEL lies above the printable ASCII characters, so a check for codes below 0x20 alone would
    // let it through.
    EXPECT_FALSE(isDevicePath("/dev/tty\x7f"));
}

} // namespace
} // namespace kvnt::io
