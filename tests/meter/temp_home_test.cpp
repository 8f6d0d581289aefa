// The suite runs with a temporary HOME and XDG_CONFIG_HOME (tests/support/temp_home.cpp): what a test
// saves lands there, and the user's own configuration folder stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "meter/history.h"

namespace kvnt::meter {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::uintmax_t size = 0;
    fs::file_time_type written;
    bool operator==(const Entry&) const = default;
};

// Every file under `folder` with its size and time of writing; nothing for a missing folder.
std::map<std::string, Entry> snapshot(const fs::path& folder) {
    std::map<std::string, Entry> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files[it->path().string()] = {it->file_size(error), it->last_write_time(error)};
    return files;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(TestHome, SavingGoesToTheSuitesOwnFolderAndTheRealOneStaysAsItWas) {
    const std::string realHome = environment("KVNT_REAL_HOME");
    const std::string home = environment("HOME");
    ASSERT_FALSE(home.empty());
    ASSERT_NE(home, realHome);
    const std::string realConfig = environment("KVNT_REAL_CONFIG_HOME").empty()
                                       ? realHome + "/.config"
                                       : environment("KVNT_REAL_CONFIG_HOME");
    EXPECT_NE(environment("XDG_CONFIG_HOME"), realConfig);
    const fs::path realFolder = fs::path(realConfig) / "KVNT_B2";
    const auto before = snapshot(realFolder);

    HistoryStore store(defaultHistoryPath());
    const WallTime now{std::chrono::milliseconds(1'700'000'000'000)};
    store.load(now);
    ASSERT_EQ(store.reset(now), "");

    EXPECT_EQ(store.path().rfind(home + "/", 0), 0u) << store.path();
    EXPECT_TRUE(fs::exists(store.path()));
    EXPECT_EQ(snapshot(realFolder), before);
}

} // namespace
} // namespace kvnt::meter
