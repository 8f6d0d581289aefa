/*
 * Runs `kvnt poll` with `--metrics` against simulated meters and checks, over real HTTP, what it
 * serves. Polling and scraping run side by side, so the tests repeat a GET until a counter or
 * `kvnt_up` reaches the value they need, then judge that one answer. The simulator must be started
 * before the poll, which takes its line from the fixture. SIGSTOP and SIGCONT on the simulator
 * stand for a meter that falls silent and comes back. Prometheus and promtool judge the output
 * too, where they are installed.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/http_get.h"
#include "tests/cli/meter_readings.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Wall clock, not a steady one: the result is compared with a timestamp kvnt exports, which counts
// seconds from the Unix epoch.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// True when /proc/net/tcp shows a listener on `port` at 127.0.0.1 and none on any other IPv4 address.
bool listensOnLoopbackOnly(int port) {
    // The file shows ports as four upper-case hex digits, so 8080 is looked for as ":1F90". Colon,
    // digits and terminator take 6 of the 8 bytes.
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    bool loopback = false;
    for (const auto& line : lines(readFile("/proc/net/tcp"))) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // An address is 8 hex digits and the port part 5 more characters, hence 13. The length
        // test comes before substr(8), which throws on a shorter string. The heading line drops
        // out here as well, since its state column is no hex code.
        if (state != "0A" || local.size() < 13 || local.substr(8) != hexPort) continue; // 0A: LISTEN
        if (local.substr(0, 8) != "0100007F") return false;
        loopback = true;
    }
    return loopback;
}

class Metrics : public CliTest {
protected:
    // Puts the fixed part of the command line before the test's own options. The short interval
    // lets counters climb within a wait. The result only tells whether the child started, so
    // callers still wait for a first scrape.
    bool startPoll(Child& poll, std::vector<std::string> args) {
        args.insert(args.begin(), {KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1"});
        return poll.start(args, dir().path(), env());
    }
};

TEST_F(Metrics, ServesEachReadingTheLinkCountersAndTheLastReply) {
    std::vector<std::string> sim = kReadingRegisters;
    sim.insert(sim.end(), {"--fault", "bad-crc", "--fault-every", "4"}); // retried, so every poll answers
    startSim(sim);
    const int port = freePort();
    const double started = nowSeconds();
    Child poll;
    ASSERT_TRUE(
        startPoll(poll, {"--timeout", "100", "--metrics", std::to_string(port)})); // a bare port: 127.0.0.1
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        // Before kvnt listens, httpGet gives an empty text, sample finds nothing and value_or(0)
        // keeps the wait going. The text that ends the wait is the one all checks below use, so
        // the figures belong to one scrape.
        text = httpGet(port, "/metrics");
        return sample(text, R"(kvnt_crc_errors_total{id="1"})").value_or(0) >= 1;
    })) << text
        << poll.err();
    EXPECT_TRUE(listensOnLoopbackOnly(port));

    for (const auto& reading : kExpectedReadings) {
        SCOPED_TRACE(reading.metric);
        // Every reading is declared a gauge, even those Home Assistant is told are
        // total_increasing, such as the consumed energy.
        EXPECT_TRUE(contains(text, std::string("# TYPE ") + reading.metric + " gauge\n"));
        const auto value = sample(text, std::string(reading.metric) + R"({id="1"})");
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_DOUBLE_EQ(*value, reading.metricValue);
    }
    for (const char* counter : {"kvnt_replies_total", "kvnt_crc_errors_total", "kvnt_timeouts_total",
                                "kvnt_retries_total", "kvnt_other_faults_total", "kvnt_exceptions_total"}) {
        SCOPED_TRACE(counter);
        EXPECT_TRUE(contains(text, std::string("# TYPE ") + counter + " counter\n"));
        EXPECT_TRUE(sample(text, std::string(counter) + R"({id="1"})").has_value());
    }
    const double crcErrors = *sample(text, R"(kvnt_crc_errors_total{id="1"})");
    // A lower bound, as the scrape can fall anywhere between two faults: one CRC error asks for at
    // least 3 replies, two for at least 6.
    EXPECT_GE(*sample(text, R"(kvnt_replies_total{id="1"})"),
              3 * crcErrors); // every fourth reply sent is damaged
    EXPECT_GE(*sample(text, R"(kvnt_retries_total{id="1"})"), crcErrors);
    EXPECT_EQ(*sample(text, R"(kvnt_timeouts_total{id="1"})"), 0);
    const double lastReply = *sample(text, R"(kvnt_last_reply_timestamp_seconds{id="1"})");
    // The clock readings taken before the start and after the scrape bracket the last reply, so a
    // wrong unit or epoch falls outside.
    EXPECT_GE(lastReply, started);
    EXPECT_LE(lastReply, nowSeconds());

    // A meter that stops answering: the timeouts count, the last reply stays where it was.
    ASSERT_EQ(::kill(m_sim.pid(), SIGSTOP), 0);
    // Three timeouts first, so that a reply already on its way when the simulator froze is counted
    // before the timestamp is noted. The three after that must then leave it unchanged.
    ASSERT_TRUE(waitUntil([&] {
        text = httpGet(port, "/metrics");
        return sample(text, R"(kvnt_timeouts_total{id="1"})").value_or(0) >= 3;
    })) << text;
    const double stalled = *sample(text, R"(kvnt_last_reply_timestamp_seconds{id="1"})");
    ASSERT_TRUE(waitUntil([&] {
        text = httpGet(port, "/metrics");
        return sample(text, R"(kvnt_timeouts_total{id="1"})").value_or(0) >= 6;
    })) << text;
    EXPECT_EQ(*sample(text, R"(kvnt_last_reply_timestamp_seconds{id="1"})"), stalled);
    // A stopped process leaves SIGTERM pending until it is continued, so the simulator is woken
    // before the test ends.
    ASSERT_EQ(::kill(m_sim.pid(), SIGCONT), 0);
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0); // stopped as asked, good replies served on the way
}

TEST_F(Metrics, EachMeterOnTheBusHasItsOwnSeries) {
    std::vector<std::string> sim = kReadingRegisters;
    sim.insert(sim.end(), {"--address", "2,4"});
    startSim(sim);
    const int port = freePort();
    Child poll;
    // Address 6 is polled but not simulated. Its silence must not leak into the series of 2 and 4.
    ASSERT_TRUE(startPoll(poll, {"--id", "2,4,6", "--timeout", "50", "--metrics", std::to_string(port)}));
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        text = httpGet(port, "/metrics");
        return sample(text, R"(kvnt_timeouts_total{id="6"})").value_or(0) >= 3 &&
               sample(text, R"(kvnt_replies_total{id="4"})").value_or(0) >= 3;
    })) << text
        << poll.err();
    for (const char* id : {"2", "4"}) {
        SCOPED_TRACE(id);
        const std::string label = std::string(R"({id=")") + id + R"("})";
        EXPECT_DOUBLE_EQ(sample(text, "kvnt_voltage_volts" + label).value_or(-1), 12.34);
        // An absent series would fail here too, as an empty optional never equals 0.
        EXPECT_EQ(sample(text, "kvnt_timeouts_total" + label), 0);
        EXPECT_TRUE(sample(text, "kvnt_last_reply_timestamp_seconds" + label).has_value());
    }
    // Address 6 never answered: its timeouts count, and no reading stands for it.
    EXPECT_FALSE(sample(text, R"(kvnt_voltage_volts{id="6"})").has_value()) << text;
    // The counter has to be there and read 0, while the voltage above must be missing altogether:
    // zero replies is a fact, a zero voltage would be a false reading.
    EXPECT_EQ(sample(text, R"(kvnt_replies_total{id="6"})"), 0);
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

TEST_F(Metrics, PrometheusScrapesTheVoltageUnderTheMetersAddress) {
    if (run({"prometheus", "--version"}, dir().path()).exitCode == -1)
        GTEST_SKIP() << "prometheus is not installed";
    startSim(kReadingRegisters);
    const int port = freePort();
    Child poll;
    ASSERT_TRUE(startPoll(poll, {"--metrics", "127.0.0.1:" + std::to_string(port)}));

    const int webPort = freePort();
    const std::string config = dir().file("prometheus.yml");
    // Prometheus scrapes once a minute unless told otherwise, which would outlast the 30 s waits
    // below.
    writeFile(config, "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kvnt\n"
                      "    static_configs:\n      - targets: ['127.0.0.1:" +
                          std::to_string(port) + "']\n");
    Child prometheus;
    ASSERT_TRUE(prometheus.start({"prometheus", "--config.file=" + config,
                                  "--storage.tsdb.path=" + dir().file("tsdb"),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                                 dir().path()));
    std::string answer;
    EXPECT_TRUE(waitUntil(
        [&] {
            answer = httpGet(webPort, "/api/v1/query?query=kvnt_voltage_volts");
            // The query API gives a sample as a pair of time and quoted value, so the match on the
            // comma and closing bracket pins the whole value: 112.34 or 12.345 would not pass.
            return contains(answer, R"("__name__":"kvnt_voltage_volts")") &&
                   contains(answer, R"("id":"1")") && contains(answer, R"(,"12.34"])");
        },
        30s))
        << answer << prometheus.err();
    // Asks for kvnt's own gauge, not Prometheus's built-in `up`, which only tells whether the
    // scrape worked. It has to wait, as a change shows only after the next scrape.
    auto up = [&](const char* value) {
        return waitUntil(
            [&] {
                answer = httpGet(webPort, "/api/v1/query?query=kvnt_up");
                return contains(answer, R"("id":"1")") &&
                       contains(answer, std::string(",\"") + value + "\"]");
            },
            30s);
    };
    EXPECT_TRUE(up("1")) << answer;
    // A meter gone silent: kvnt still answers the scrape, and says the meter is down.
    ASSERT_EQ(::kill(m_sim.pid(), SIGSTOP), 0);
    EXPECT_TRUE(up("0")) << answer;
    ASSERT_EQ(::kill(m_sim.pid(), SIGCONT), 0);
    prometheus.signal(SIGTERM);
    EXPECT_TRUE(prometheus.wait(10s).has_value());
    EXPECT_TRUE(poll.running()) << poll.err();
}

TEST_F(Metrics, PromtoolFindsNothingToSayAboutAScrape) {
    if (run({"promtool", "--version"}, dir().path()).exitCode == -1)
        GTEST_SKIP() << "promtool (prometheus) is not installed";
    startSim(kReadingRegisters);
    const int port = freePort();
    Child poll;
    ASSERT_TRUE(startPoll(poll, {"--metrics", std::to_string(port)}));
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        text = httpGet(port, "/metrics");
        // Waits for a meter that is up, so that the text to be linted holds the readings and not
        // just the counters.
        return sample(text, R"(kvnt_up{id="1"})") == 1.0;
    })) << text;
    // The path is handed to bash as $0, the first argument after the script, so the shell does not
    // parse it as code.
    const std::string scrape = dir().file("scrape.txt");
    writeFile(scrape, text);
    // promtool reads the exposition on standard input; a lint finding is printed and exits 1.
    const Result checked = run({"bash", "-c", "promtool check metrics < \"$0\"", scrape}, dir().path());
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err << text;
    EXPECT_EQ(checked.out + checked.err, "") << text;
}

TEST_F(Metrics, AnswersAsAnHttpServerShould) {
    startSim(kReadingRegisters);
    const int port = freePort();
    Child poll;
    ASSERT_TRUE(startPoll(poll, {"--metrics", std::to_string(port)}));
    ASSERT_TRUE(waitUntil([&] { return sample(httpGet(port, "/metrics"), R"(kvnt_up{id="1"})") == 1.0; }))
        << poll.err();
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        // An empty string is found in any text, so cases with "" check the status alone.
        const char* words; // in the answer
    };
    const Case cases[] = {
        {"HEAD: the head alone", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 ",
         "Content-Length: "},
        {"POST: not allowed", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 ",
         "Allow: GET, HEAD\r\n"},
        {"the index names the endpoint", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", "/metrics"},
        {"a query is no other page", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", "kvnt_up"},
        {"an unknown page", "GET /nothing HTTP/1.0\r\n\r\n", "HTTP/1.1 404 ", "/nothing"},
        {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"a head past 8 KiB", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads until the server closes. One that kept the connection open would not fail the case
        // but cost the 5 s read limit each time.
        const std::string reply = httpExchange(port, c.request);
        EXPECT_EQ(reply.compare(0, std::strlen(c.status), c.status), 0) << reply.substr(0, 200);
        EXPECT_TRUE(contains(reply, c.words)) << reply.substr(0, 400);
    }
    // Relies on the HEAD case staying first in the table.
    const std::string head = httpExchange(port, cases[0].request);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head; // no body
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

TEST_F(Metrics, StalledClientsNeitherBlockTheScrapeNorThePoll) {
    startSim(kReadingRegisters);
    const int port = freePort();
    Child poll;
    ASSERT_TRUE(startPoll(poll, {"--metrics", std::to_string(port)}));
    // Each call is a new connection and a full scrape, so an answer shows that the server still
    // takes clients, and a growing count that the poll still runs.
    auto replies = [&] { return sample(httpGet(port, "/metrics"), R"(kvnt_replies_total{id="1"})"); };
    ASSERT_TRUE(waitUntil([&] { return replies().value_or(0) >= 1; })) << poll.err();
    // 200 clients that each send half a request and then nothing, as anyone on the LAN could.
    std::vector<int> stalled;
    for (int n = 0; n < 200; ++n) {
        // A connect succeeds once the kernel has queued it, so this alone does not show that kvnt
        // has accepted the client.
        const int s = connectTo(port);
        ASSERT_GE(s, 0) << n;
        ::send(s, "GET /metr", 9, MSG_NOSIGNAL);
        stalled.push_back(s);
    }
    // A failed scrape gives -1, which the next check turns into a failure. With 5 replies here,
    // the wait below needs a scrape showing 8.
    const double before = replies().value_or(-1);
    EXPECT_GE(before, 1);
    // Answered while they all still hang on, and the poll goes on meanwhile.
    EXPECT_TRUE(waitUntil([&] { return replies().value_or(-1) >= before + 3; })) << poll.err();
    for (const int s : stalled) ::close(s);
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

TEST_F(Metrics, ATakenPortEndsKvntBeforeItPolls) {
    startSim();
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
    // socket stays open until kvnt has ended, which keeps the port taken throughout.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The count bounds the run: should kvnt get past the taken port, it would stop after one poll
    // and fail the checks instead of hanging.
    const Result result = kvntOnSim("poll", {"--metrics", where, "--count", "1"});
    ::close(taken);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(contains(result.err, "cannot serve metrics on " + where + ": Address already in use"))
        << result.err;
    // No entry in the log shows that the port is claimed before anything goes out on the bus.
    EXPECT_TRUE(logged("RX").empty());
}

} // namespace
} // namespace kvnt::testing
