#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "meter/atomic_file.h"
#include "meter/history.h"
#include "tests/meter/full_disk.h"

namespace kvnt::meter {
namespace {

using namespace std::chrono_literals;

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/kvnt-meter-XXXXXX";
        m_path = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A reply's worth of values: voltage, current and temperature as the meter would give them.
ScaledRegisters reading(double volts, double amps, double celsius, double percent) {
    ScaledRegisters r;
    for (auto& x : r) x.known = true;
    r[reg::kVoltage].value = volts;
    r[reg::kCurrent].value = amps;
    r[reg::kTemperature].value = celsius;
    r[reg::kStateOfCharge].value = percent;
    return r;
}

const WallTime kStart = WallTime{} + std::chrono::hours(24 * 365 * 56);

TEST(History, KeepsTheExtremesWithTheirTimesAcrossARestart) {
    TempFolder folder;
    const std::string path = folder.file("KVNT_B2/history.json"); // the folder is made on the first save
    {
        HistoryStore store(path);
        store.load(kStart);
        EXPECT_EQ(store.take(reading(13.1, 4.0, 25.0, 80.0), kStart + 1s), "");
        EXPECT_EQ(store.take(reading(12.2, -9.5, 31.5, 62.5), kStart + 2s), "");
        EXPECT_EQ(store.take(reading(12.8, 6.5, 20.0, 70.0), kStart + 3s), "");
    }
    HistoryStore again(path);
    again.load(kStart + 1h);
    const History& h = again.history();
    const std::int64_t t0 =
        std::chrono::duration_cast<std::chrono::milliseconds>(kStart.time_since_epoch()).count();
    EXPECT_EQ(h.sinceMs, t0);
    ASSERT_TRUE(h.lowestCharge && h.highestVoltage && h.lowestVoltage && h.highestDischarge &&
                h.highestCharge && h.highestTemperature);
    EXPECT_DOUBLE_EQ(h.lowestCharge->value, 62.5);
    EXPECT_EQ(h.lowestCharge->atMs, t0 + 2000);
    EXPECT_DOUBLE_EQ(h.highestVoltage->value, 13.1);
    EXPECT_DOUBLE_EQ(h.lowestVoltage->value, 12.2);
    EXPECT_DOUBLE_EQ(h.highestDischarge->value, 6.5);
    EXPECT_EQ(h.highestDischarge->atMs, t0 + 3000);
    EXPECT_DOUBLE_EQ(h.highestCharge->value, 9.5);
    EXPECT_DOUBLE_EQ(h.highestTemperature->value, 31.5);

    // The user's reset starts again from then, and that too survives.
    EXPECT_EQ(again.reset(kStart + 2h), "");
    HistoryStore third(path);
    third.load(kStart + 3h);
    EXPECT_FALSE(third.history().highestVoltage);
    EXPECT_EQ(third.history().sinceMs, t0 + 2 * 3600 * 1000);
}

TEST(History, ABrokenFileIsSetAsideNotLost) {
    TempFolder folder;
    const std::string path = folder.file("history.json");
    std::ofstream(path) << "{\"format\": \"kvnt-battery-history\", \"version\": 1, \"since\": 12";
    HistoryStore store(path);
    store.load(kStart);
    EXPECT_FALSE(store.lastError().empty());
    EXPECT_FALSE(store.history().highestVoltage);
    EXPECT_EQ(contentsOf(path + ".broken"),
              "{\"format\": \"kvnt-battery-history\", \"version\": 1, \"since\": 12");

    // Broken again on later runs: each one kept beside the earlier ones, none overwritten.
    std::ofstream(path) << "second";
    store.load(kStart);
    std::ofstream(path) << "{\"third\": true}";
    store.load(kStart);
    EXPECT_NE(store.lastError().find(path + ".broken.3"), std::string::npos) << store.lastError();
    EXPECT_EQ(contentsOf(path + ".broken"),
              "{\"format\": \"kvnt-battery-history\", \"version\": 1, \"since\": 12");
    EXPECT_EQ(contentsOf(path + ".broken.2"), "second");
    EXPECT_EQ(contentsOf(path + ".broken.3"), "{\"third\": true}");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(History, MarksNotedWhileTheDiskIsFullAreWrittenOnceThereIsSpace) {
    TempFolder folder;
    const std::string path = folder.file("history.json");
    HistoryStore store(path);
    store.load(kStart);
    ASSERT_EQ(store.take(reading(12.0, 1.0, 20.0, 90.0), kStart + 1s), "");
    {
        FullDisk full;
        ASSERT_TRUE(full.held());
        EXPECT_TRUE(store.note(reading(14.5, 1.0, 20.0, 90.0), kStart + 2s));
        EXPECT_NE(store.save(), "");
        EXPECT_TRUE(store.behind());
        // A reply that moves nothing still finds the file behind, and tries again.
        EXPECT_NE(store.take(reading(13.0, 1.0, 20.0, 90.0), kStart + 3s), "");
    }
    EXPECT_TRUE(store.behind());
    EXPECT_EQ(store.save(), "");
    EXPECT_FALSE(store.behind());
    std::string error;
    const auto saved = parseHistory(contentsOf(path), error);
    ASSERT_TRUE(saved) << error;
    ASSERT_TRUE(saved->highestVoltage);
    EXPECT_DOUBLE_EQ(saved->highestVoltage->value, 14.5);
}

TEST(History, AKillInTheMiddleOfWritingLeavesAWholeFile) {
    TempFolder folder;
    const std::string path = folder.file("history.json");
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every reading a new high: the file is rewritten as fast as the disk allows, until killed.
            HistoryStore store(path);
            store.load(kStart);
            for (long i = 0;; ++i)
                if (!store
                         .take(reading(10.0 + double(i) * 0.001, 1.0, 20.0, 50.0),
                               kStart + std::chrono::milliseconds(i))
                         .empty())
                    ::_exit(3);
        }
        // Nothing to read until the first write is done, which a loaded machine may take a while for.
        const auto firstWrite = std::chrono::steady_clock::now() + 60s;
        while (contentsOf(path).empty() && std::chrono::steady_clock::now() < firstWrite)
            std::this_thread::yield();
        // Readers meanwhile always see a whole file, old or new; the writer is killed at a moment that
        // differs from round to round.
        const auto until = std::chrono::steady_clock::now() + 100ms + round * 37ms;
        int seen = 0;
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = contentsOf(path);
            if (text.empty()) continue; // not written yet
            std::string error;
            ASSERT_TRUE(parseHistory(text, error)) << error << "\n" << text;
            ++seen;
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        EXPECT_GT(seen, 0);
        std::string error;
        const auto after = parseHistory(contentsOf(path), error);
        ASSERT_TRUE(after) << error;
        EXPECT_TRUE(after->highestVoltage);
    }
    // After the kills the next run loads the file as it stands.
    HistoryStore store(path);
    store.load(kStart);
    EXPECT_TRUE(store.lastError().empty()) << store.lastError();
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFile) {
    TempFolder folder;
    const std::string path = folder.file("settings.json");
    ASSERT_EQ(writeFileAtomically(path, "old"), "");
    ASSERT_EQ(writeFileAtomically(path, "new"), "");
    EXPECT_EQ(contentsOf(path), "new");
    EXPECT_NE(writeFileAtomically(folder.file("no-such-folder/settings.json"), "x"), "");
    std::filesystem::create_directory(folder.file("a-folder"));
    EXPECT_NE(writeFileAtomically(folder.file("a-folder"), "x"), ""); // a folder in the way: not replaced
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("a-folder")));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, 2u); // settings.json and a-folder: no temporary left behind
}

} // namespace
} // namespace kvnt::meter
