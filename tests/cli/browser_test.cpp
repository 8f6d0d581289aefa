#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

const std::string kPageCheck = std::string(KVNT_SOURCE_DIR) + "/tests/cli/page_check.py";

class BrowserPage : public CliTest, public ::testing::WithParamInterface<const char*> {};

// The page in Debian's Chromium against kvnt serve on the simulator; page_check.py says what it checks.
TEST_P(BrowserPage, ShowsTheMeterLiveThroughALostLine) {
    for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is missing (chromium, chromium-driver)";
    if (run({"/usr/bin/python3", "-c", "import selenium"}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "/usr/bin/python3 with selenium (python3-selenium) is not installed";
    const std::string language = GetParam();
    const std::string control = dir().file("control");
    // 12.34 V with two decimals (register 2 = 0x0203), held still unless the test changes it.
    // The Chinese page shows two meters on one bus.
    const std::string ids = language == "en" ? "1" : "1,2";
    startSim({"--control", control, "--register", "2=515", "--register", "3=1234", "--address", ids});
    // The English page also writes through its form, with the token.
    const std::string token = "the-browser-tests-token-42";
    std::vector<std::string> serveArgs = {KVNT_PATH, "serve",       "--port", pty(),       "--interval",
                                          "0.25",    "--timeout",   "100",    "--retries", "0",
                                          "--http",  "127.0.0.1:0", "--id",   ids};
    if (language == "en") {
        writeFile(dir().file("token"), token + "\n");
        ::chmod(dir().file("token").c_str(), 0600);
        serveArgs.insert(serveArgs.end(), {"--allow-writes", "--token-file", dir().file("token")});
    }
    Child serve;
    ASSERT_TRUE(serve.start(serveArgs, dir().path(), env()));
    int port = -1;
    const std::regex told("the page is at http://127\\.0\\.0\\.1:([0-9]+)/");
    ASSERT_TRUE(waitUntil([&] {
        std::smatch found;
        const std::string err = serve.err();
        if (std::regex_search(err, found, told)) port = std::stoi(found[1]);
        return port > 0 || !serve.running();
    }));
    ASSERT_GT(port, 0) << serve.err();
    // The English page is the one the README shows.
    std::vector<std::string> args = {
        "/usr/bin/python3", kPageCheck,           "http://127.0.0.1:" + std::to_string(port) + "/", control,
        language,           dir().file("profile")};
    if (language == "en") args.push_back(std::string(KVNT_BUILD_DIR) + "/serve-page.png");
    const Result checked =
        run(args, dir().path(),
            {language == "en" ? "PAGE_CHECK_TOKEN=" + token : "PAGE_CHECK_TOKEN=", "PAGE_CHECK_IDS=" + ids},
            std::chrono::seconds(240));
    EXPECT_EQ(checked.exitCode, 0) << checked.err << checked.out;
    // The guarded write the form left unconfirmed never reached the meter.
    EXPECT_EQ(writesSeen(logged("RX")),
              language == "en" ? std::vector<std::string>{"9=1200"} : std::vector<std::string>{});
    EXPECT_TRUE(serve.running());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, BrowserPage, ::testing::Values("en", "zh"));

} // namespace
} // namespace kvnt::testing
