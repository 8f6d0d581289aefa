#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>

#include "cli/web_state.h"
#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/http_get.h"

namespace kvnt::testing {
namespace {

// The page's server may take its time under a loaded machine: reads wait up to 10 s.
constexpr int kReadLimit = 10;

std::string get(int port, const std::string& path) {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                        kReadLimit);
}

std::string post(int port, const std::string& path, const std::string& body, const std::string& token = "") {
    return httpExchange(port,
                        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
                            "Content-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body,
                        kReadLimit);
}

std::string statusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Serve : public CliTest {
protected:
    // kvnt serve on the simulator, on a port of the system's choosing; the port it tells.
    int startServe(std::vector<std::string> args = {}) {
        args.insert(args.begin(),
                    {KVNT_PATH, "serve", "--port", pty(), "--interval", "0.1", "--http", "127.0.0.1:0"});
        if (!m_serve.start(args, dir().path(), env())) return -1;
        std::smatch found;
        const std::regex told("the page is at http://127\\.0\\.0\\.1:([0-9]+)/");
        int port = -1;
        waitUntil([&] {
            const std::string err = m_serve.err();
            if (std::regex_search(err, found, told)) port = std::stoi(found[1]);
            return port > 0 || !m_serve.running();
        });
        return port;
    }
    std::string tokenFile(const std::string& token, mode_t mode = 0600) {
        const std::string path = dir().file("token");
        writeFile(path, token + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    }
    Child m_serve;
};

TEST_F(Serve, ServesTheSimulatorsReadingsAndTrend) {
    startSim(kHeldRegisters);
    const int port = startServe();
    ASSERT_GT(port, 0) << m_serve.err();
    std::string readings;
    ASSERT_TRUE(waitUntil([&] { return contains(readings = get(port, "/api/readings"), "\"answering\""); }))
        << readings;
    // 12.34 V, 1.500 A and -5.0 ℃, as kHeldRegisters sets them.
    EXPECT_TRUE(contains(readings, "\"voltage\":{\"value\":12.34,\"text\":\"12.34\",\"unit\":\"V\""))
        << readings;
    EXPECT_TRUE(contains(readings, "\"current\":{\"value\":1.5,\"text\":\"1.500\"")) << readings;
    EXPECT_TRUE(contains(readings, "\"temperature\":{\"value\":-5,")) << readings;
    // Two replies at least in the trend, each with the voltage second.
    ASSERT_TRUE(waitUntil([&] { return contains(get(port, "/api/history?id=1"), ",12.34,1.5,"); }));
    EXPECT_EQ(statusOf(get(port, "/api/history?id=9")), "HTTP/1.1 404 Not Found");

    const std::string page = get(port, "/");
    EXPECT_EQ(statusOf(page), "HTTP/1.1 200 OK");
    EXPECT_TRUE(contains(page, "Content-Security-Policy: default-src 'none'; script-src 'self'"));
    for (const char* file : {"/app.js", "/style.css", "/favicon.svg"})
        EXPECT_EQ(statusOf(get(port, file)), "HTTP/1.1 200 OK") << file;
}

// Beside the page, the same readings go out as poll sends them.
TEST_F(Serve, PublishesOverMqttAndServesMetricsAsPollDoes) {
    if (run({"mosquitto", "-h"}, dir().path()).exitCode == -1) GTEST_SKIP() << "mosquitto is not installed";
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    auto state = broker.subscribe("kvnt/1/state", 1);
    startSim(kHeldRegisters);
    const int metrics = freePort();
    const int port = startServe({"--mqtt", broker.address(), "--metrics", std::to_string(metrics)});
    ASSERT_GT(port, 0) << m_serve.err();
    ASSERT_TRUE(state->wait(std::chrono::seconds(30)).has_value());
    EXPECT_TRUE(contains(state->out(), "12.34")) << state->out() << state->err();
    std::string scrape;
    EXPECT_TRUE(waitUntil([&] { return contains(scrape = get(metrics, "/metrics"), "kvnt_up{id=\"1\"} 1"); }))
        << scrape;
}

TEST_F(Serve, KeepsTheExtremesAcrossRunsInTheHistoryFile) {
    const std::string file = dir().file("extremes.json");
    startSim(kHeldRegisters); // 12.34 V
    int port = startServe({"--history-file", file});
    ASSERT_GT(port, 0) << m_serve.err();
    ASSERT_TRUE(waitUntil([&] { return contains(readFile(file), "\"lowestVoltage\": {\"value\": 12.34"); }))
        << readFile(file);
    m_serve.signal(SIGTERM);
    ASSERT_EQ(m_serve.wait(std::chrono::seconds(20)), 0);

    // Another run on a battery at 13.00 V still knows the lower 12.34 V from before.
    m_sim.stop();
    startSim({"--register", "2=515", "--register", "3=1300"});
    port = startServe({"--history-file", file});
    ASSERT_GT(port, 0) << m_serve.err();
    std::string history;
    ASSERT_TRUE(waitUntil([&] {
        return contains(history = get(port, "/api/history"), "\"highestVoltage\": {\"value\": 13,");
    })) << history;
    EXPECT_TRUE(contains(history, "\"lowestVoltage\": {\"value\": 12.34")) << history;
}

TEST_F(Serve, EventStreamSendsEachNewReply) {
    startSim();
    const int port = startServe();
    ASSERT_GT(port, 0) << m_serve.err();
    const int s = connectTo(port, kReadLimit);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string stream;
    char chunk[4096];
    // The first event is the picture at connection; the ones after it come with new replies.
    auto answeredEvents = [&] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = stream.find("\"link\":\"answering\"", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    while (answeredEvents() < 3) {
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0) << stream;
        stream.append(chunk, std::size_t(n));
    }
    EXPECT_TRUE(contains(stream, "Content-Type: text/event-stream"));
    EXPECT_TRUE(contains(stream, "event: meter\r\ndata: {") || contains(stream, "event: meter\ndata: {"));
    // A stop ends the run at once and cleanly, with the stream still open.
    m_serve.signal(SIGTERM);
    EXPECT_EQ(m_serve.wait(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(contains(m_serve.err(), "Sanitizer")) << m_serve.err();
    ::close(s);
}

TEST_F(Serve, RefusesWhatItShouldAndWritesNothing) {
    startSim();
    const int port = startServe();
    ASSERT_GT(port, 0) << m_serve.err();
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"no such page", "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        // The page takes no writes unless serve was started with --allow-writes.
        {"writes off",
         "POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 403 Forbidden"},
        // A body far past any the API takes: refused before it is read.
        {"oversized body",
         "POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
         "10000000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        // A name that resolves here could be any web site's (DNS rebinding): only addresses are taken.
        {"a name as the host",
         "GET /api/readings HTTP/1.1\r\nHost: rebound.example:8080\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"oversized head",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(httpExchange(port, c.request, kReadLimit)), c.status);
    }
    EXPECT_TRUE(writesSeen(logged("RX")).empty());
}

TEST_F(Serve, WritesASettingOnlyWithTheTokenAndConfirmation) {
    startSim();
    const std::string token = "a-token-of-some-length-0123";
    const int port = startServe({"--allow-writes", "--token-file", tokenFile(token)});
    ASSERT_GT(port, 0) << m_serve.err();
    ASSERT_TRUE(waitUntil([&] { return contains(get(port, "/api/readings"), "\"answering\""); }));
    struct Case {
        const char* name;
        std::string body;
        std::string token;
        const char* status;
    };
    const Case refused[] = {
        {"no token", R"({"id":1,"register":9,"value":"120.0"})", "", "HTTP/1.1 401 Unauthorized"},
        {"wrong token", R"({"id":1,"register":9,"value":"120.0"})", token + "x", "HTTP/1.1 401 Unauthorized"},
        {"a token's start", R"({"id":1,"register":9,"value":"120.0"})", token.substr(0, 10),
         "HTTP/1.1 401 Unauthorized"},
        {"not JSON", "register=9", token, "HTTP/1.1 400 Bad Request"},
        // Capacity holds one decimal and at most 1000.0 Ah.
        {"too many decimals", R"({"id":1,"register":9,"value":"120.05"})", token, "HTTP/1.1 400 Bad Request"},
        {"above the limit", R"({"id":1,"register":9,"value":"1000.1"})", token, "HTTP/1.1 400 Bad Request"},
        {"not a setting", R"({"id":1,"register":0,"value":"5"})", token, "HTTP/1.1 403 Forbidden"},
        {"meter not polled", R"({"id":2,"register":9,"value":"120.0"})", token, "HTTP/1.1 404 Not Found"},
        // Register 25 can hide real currents: kvnt write asks for --yes, the page for its box.
        {"guarded, unconfirmed", R"({"id":1,"register":25,"value":"1"})", token, "HTTP/1.1 409 Conflict"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(post(port, "/api/write", c.body, c.token)), c.status);
    }
    EXPECT_TRUE(writesSeen(logged("RX")).empty());

    const std::string written = post(port, "/api/write", R"({"id":1,"register":9,"value":"120.0"})", token);
    EXPECT_EQ(statusOf(written), "HTTP/1.1 200 OK") << written;
    EXPECT_EQ(writesSeen(logged("RX")), std::vector<std::string>{"9=1200"});
    EXPECT_FALSE(contains(m_serve.err(), token));
}

TEST_F(Serve, RefusesATokenFileOthersCanRead) {
    startSim();
    const Result result = kvntOnSim(
        "serve", {"--allow-writes", "--token-file", tokenFile("a-token-of-some-length-0123", 0644)});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(contains(result.err, "can be read by other users")) << result.err;
}

TEST_F(Serve, HostileClientsNeverStopThePoll) {
    startSim();
    const int port = startServe();
    ASSERT_GT(port, 0) << m_serve.err();
    // 500 connections at once that send nothing, then one half request left hanging.
    std::vector<int> silent;
    for (int n = 0; n < 500; ++n) silent.push_back(connectTo(port, kReadLimit));
    const int half = connectTo(port, kReadLimit);
    ::send(half, "GET / HT", 8, MSG_NOSIGNAL);
    const std::size_t before = logged("RX").size();
    // The poll goes on meanwhile: ten more requests reach the meter.
    EXPECT_TRUE(waitUntil([&] { return logged("RX").size() >= before + 10; }, std::chrono::seconds(10)));
    // Each idle one is dropped in the end, and the server answers as before.
    char byte;
    EXPECT_EQ(::recv(half, &byte, 1, 0), 0);
    for (const int s : silent) ::close(s);
    ::close(half);
    std::string readings;
    EXPECT_TRUE(
        waitUntil([&] { return statusOf(readings = get(port, "/api/readings")) == "HTTP/1.1 200 OK"; },
                  std::chrono::seconds(30)))
        << readings;
}

} // namespace
// Reply times come from the clock with their microseconds; the time to go is asked at the reply's
// millisecond.
TEST(ServeState, GivesATimeToGoOnceAMinuteOfDischargeIsSeen) {
    cli::WebState state({1});
    std::vector<std::uint16_t> registers(35, 0);
    registers[4] = 3000; // discharging
    registers[7] = 800;
    registers[9] = 1000;
    const auto start = meter::WallTime(std::chrono::seconds(1'800'000'000)) + std::chrono::microseconds(700);
    for (int s = 0; s <= 40; ++s) state.noteReply(1, registers, start + std::chrono::seconds(s));
    const std::string json = state.meterJson(1, start + std::chrono::seconds(40));
    EXPECT_NE(json.find("\"timeToGo\":{\"kind\":\"to-empty\""), std::string::npos) << json;
}

} // namespace kvnt::testing
