/*
 * Runs kvnt poll once for each bad discovery, name or metrics option and expects a usage error
 * every time. A table pairs the arguments with the option the message has to name, and one loop
 * runs the entries against a simulator started before the test. The simulator stays up through the
 * loop, so its log can show at the end that no run sent a request.
 */
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

class PublishOptions : public CliTest {
protected:
    // With a working port, a run has only its bad option to fail on.
    void SetUp() override { startSim(); }
};

// Refused before the port is opened: nothing is sent, nothing is served or published.
TEST_F(PublishOptions, BadValuesAreUsageErrorsThatNameTheOption) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* option;
    };
    const std::string broker = "127.0.0.1:1";
    // Limits are tried one step past their end: 65 characters against 64, port 65536 against
    // 65535.
    const Case cases[] = {
        {"discovery without a broker", {"--mqtt-discovery"}, "--mqtt-discovery"},
        {"a wildcard in the prefix", {"--mqtt", broker, "--mqtt-discovery", "home/+"}, "--mqtt-discovery"},
        {"a multi-level wildcard in the prefix",
         {"--mqtt", broker, "--mqtt-discovery", "#"},
         "--mqtt-discovery"},
        {"a name without discovery", {"--mqtt", broker, "--name", "bank"}, "--name"},
        // A name with spaces is a friendly one; a control character or no letter at all is not.
        {"a tab in the name", {"--mqtt", broker, "--mqtt-discovery", "--name", "my\tbank"}, "--name"},
        {"no letter or digit in the name",
         {"--mqtt", broker, "--mqtt-discovery", "--name", "- _ /"},
         "--name"},
        {"an empty name", {"--mqtt", broker, "--mqtt-discovery", "--name", ""}, "--name"},
        {"a name past 64 characters",
         {"--mqtt", broker, "--mqtt-discovery", "--name", std::string(65, 'n')},
         "--name"},
        {"metrics on no port", {"--metrics", "127.0.0.1"}, "--metrics"},
        {"metrics on port 0", {"--metrics", "127.0.0.1:0"}, "--metrics"},
        {"metrics on a port past 65535", {"--metrics", "127.0.0.1:65536"}, "--metrics"},
        {"metrics on a port that is no number", {"--metrics", ":http"}, "--metrics"},
        {"metrics on a host name: the server binds numeric addresses only",
         {"--metrics", "meter.lan:9100"},
         "--metrics"},
        {"metrics on a bare IPv6 address", {"--metrics", "::1:9100"}, "--metrics"},
        {"metrics on an unclosed IPv6 address", {"--metrics", "[::1:9100"}, "--metrics"},
        {"metrics on an empty address", {"--metrics", ""}, "--metrics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // If an option were accepted by mistake, poll would end after one round and fail the
        // checks below instead of running on and hanging the test.
        args.insert(args.end(), {"--count", "1"});
        const Result result = kvntOnSim("poll", args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.option), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    EXPECT_TRUE(logged("RX").empty());
}

} // namespace
} // namespace kvnt::testing
