#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "control/io/reconnect_policy.h"

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;

// A look's finding, or 'F' for an open that failed after the look before asked for it.
struct Step {
    char event; // '+' found, '-' not found, 'F' the open failed
    bool opens; // for a look: whether it says to open
};

TEST(ReconnectPolicy, OpensAtTheSecondLookInARowThatFindsTheDevice) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"there at once", {{'+', false}, {'+', true}}},
        // A node that flickers (the driver rebinding) is not trusted until it stays.
        {"gone again between two looks", {{'+', false}, {'-', false}, {'+', false}, {'+', true}}},
        // Permissions come a moment after the node: the next look that finds it tries again.
        {"refused once, then opened", {{'+', false}, {'+', true}, {'F', false}, {'+', true}}},
        {"refused, then gone", {{'+', false}, {'+', true}, {'F', false}, {'-', false}, {'+', false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectPolicy policy;
        policy.startLooking();
        for (std::size_t n = 0; n < c.steps.size(); ++n) {
            SCOPED_TRACE("step " + std::to_string(n));
            if (c.steps[n].event == 'F') {
                policy.openFailed();
                continue;
            }
            EXPECT_EQ(policy.opensAfterLook(c.steps[n].event == '+'), c.steps[n].opens);
        }
    }
}

TEST(ReconnectPolicy, ALossStartsTheLooksAfresh) {
    ReconnectPolicy policy;
    EXPECT_FALSE(policy.opensAfterLook(true));
    policy.startLooking(); // lost again after the reopen
    EXPECT_FALSE(policy.opensAfterLook(true));
    EXPECT_TRUE(policy.opensAfterLook(true));
}

TEST(ReconnectPolicy, AMisbehavingPeerIsAskedAgainAfterADoublingBackOffUntilItBehaves) {
    ReconnectPolicy policy;
    EXPECT_EQ(policy.takeBackOff(), 0ms) << "nothing to wait for before any fault";
    policy.peerMisbehaved();
    const std::vector<std::chrono::milliseconds> waits = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (const auto wait : waits) {
        EXPECT_EQ(policy.takeBackOff(), wait);
        policy.peerMisbehaved(); // broke the framing again after the reconnect
    }
    policy.peerBehaved();
    EXPECT_EQ(policy.takeBackOff(), 0ms);
}

TEST(DeviceExists, FollowsLinks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kvnt-exists-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    {
        std::FILE* f = std::fopen((dir / "node").string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::error_code error;
    fs::create_symlink(dir / "node", dir / "link", error);
    fs::create_symlink(dir / "gone", dir / "dangling", error);
    const bool links = !error;
    EXPECT_TRUE(deviceExists((dir / "node").string()));
    EXPECT_FALSE(deviceExists((dir / "gone").string()));
    EXPECT_FALSE(deviceExists(""));
    if (links) {
        EXPECT_TRUE(deviceExists((dir / "link").string()));
        EXPECT_FALSE(deviceExists((dir / "dangling").string())) << "an unplugged adapter's by-id link";
    }
    fs::remove_all(dir, error);
}

} // namespace
} // namespace kvnt::io
