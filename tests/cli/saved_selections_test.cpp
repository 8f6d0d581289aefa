// kvnt without --port and --id: the port and address the window would use with its saved selections.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The same texts in both values, as the window's file holds them; [Ports] names a missing device for
// every COM port, so the one kvnt picks shows in its message.
class SavedSelections : public CliTest {
protected:
    void save(const std::string& text) {
        std::filesystem::create_directories(dir().file("KVNT_B2"));
        std::string ini = "[General]\nModbus_com=\"" + text + "\"\nModbus_id=\"" + text + "\"\n\n[Ports]\n";
        for (int n = 1; n <= 21; ++n) ini += "COM" + std::to_string(n) + "=" + missing(n) + "\n";
        writeFile(dir().file("KVNT_B2/kvnt-host.conf"), ini);
    }
    std::string missing(int port) const { return dir().file("no-COM" + std::to_string(port)); }
};

TEST_F(SavedSelections, PortAndAddressAreTheWindows) {
    struct Case {
        const char* text;
        int port;
        const char* address; // the first byte of the frame, in hex
    };
    const Case cases[] = {
        {"7", 8, "07"},    {"07", 8, "07"},  // a leading zero is no octal
        {" 5", 6, "05"},                     // leading blanks are skipped
        {"300", 20, "32"},                   // past the end: COM20, address 50
        {"20", 20, "14"},  {"-1", 1, "00"},  // none selected: the window opens port 1, sends to 0
        {"", 1, "00"},     {"abc", 1, "00"}, // no number: the first items
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("saved '") + c.text + "'");
        save(c.text);
        const Result write = kvnt({"write", "--reg", "1", "--value", "5", "--dry-run"});
        ASSERT_EQ(write.exitCode, 0) << write.err;
        EXPECT_TRUE(contains(write.out, std::string("frame:     ") + c.address + " 06 00 01 00 05"))
            << write.out;
        const Result mode = kvnt({"mode-switch"});
        EXPECT_EQ(mode.exitCode, 1);
        EXPECT_TRUE(
            contains(mode.err, "no such port: COM" + std::to_string(c.port) + " (" + missing(c.port) + ")"))
            << mode.err;
    }
}

TEST_F(SavedSelections, NothingSavedGivesCom1AndAddress1) {
    std::filesystem::create_directories(dir().file("KVNT_B2"));
    writeFile(dir().file("KVNT_B2/kvnt-host.conf"), "[Ports]\nCOM1=" + missing(1) + "\n");
    const Result write = kvnt({"write", "--reg", "1", "--value", "5", "--dry-run"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_TRUE(contains(write.out, "frame:     01 06 00 01 00 05")) << write.out;
    const Result mode = kvnt({"mode-switch"});
    EXPECT_EQ(mode.exitCode, 1);
    EXPECT_TRUE(contains(mode.err, "no such port: COM1 (" + missing(1) + ")")) << mode.err;
}

} // namespace
} // namespace kvnt::testing
