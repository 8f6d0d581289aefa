#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// A mosquitto broker of the test's own on 127.0.0.1, from a generated config file.
class Broker {
public:
    Broker(const TempDir& dir, std::string extraConfig = {}) : m_dir(dir), m_port(freePort()) {
        m_config = dir.file("mosquitto-" + std::to_string(m_port) + ".conf");
        writeFile(m_config,
                  "listener " + std::to_string(m_port) + " 127.0.0.1\npersistence false\n" +
                      // Run as root, it would switch to the mosquitto user, who cannot read the temp dir.
                      (::geteuid() == 0 ? "user root\n" : "") + extraConfig);
    }
    bool start() {
        m_process = std::make_unique<Child>();
        return m_process->start({"mosquitto", "-c", m_config}, m_dir.path()) &&
               waitUntil([this] { return accepts(m_port); });
    }
    void stop() {
        if (!m_process) return;
        m_process->signal(SIGTERM);
        m_process->wait(5s);
        m_process.reset();
    }
    ~Broker() { stop(); }
    int port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // mosquitto_sub for `count` messages on `topic`, started now.
    std::unique_ptr<Child> subscribe(const std::string& topic, int count,
                                     std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"mosquitto_sub",        "-h", "127.0.0.1", "-p",
                                         std::to_string(m_port), "-t", topic,       "-C",
                                         std::to_string(count),  "-W", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sub = std::make_unique<Child>();
        EXPECT_TRUE(sub->start(args, m_dir.path()));
        return sub;
    }

private:
    const TempDir& m_dir;
    int m_port;
    std::string m_config;
    std::unique_ptr<Child> m_process;
};

class Mqtt : public CliTest {
protected:
    void SetUp() override {
        if (run({"mosquitto", "-h"}, dir().path()).exitCode == -1)
            GTEST_SKIP() << "mosquitto is not installed";
        startSim(kHeldRegisters);
    }
};

TEST_F(Mqtt, PublishesEachGoodReplyRetained) {
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    auto live = broker.subscribe("site/bank/1/state", 3);
    // mosquitto_sub is subscribed once the broker has it; a little slack in the count covers the start.
    const Result poll = kvntOnSim(
        "poll", {"--interval", "0.1", "--count", "8", "--mqtt", broker.address(), "--topic", "site/bank"});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_EQ(live->wait(20s), 0);
    const auto messages = lines(live->out());
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& message : messages) {
        EXPECT_TRUE(contains(message, R"({"id":1,"time":")")) << message;
        EXPECT_TRUE(contains(message, R"({"key":"voltage","address":3,"raw":1234,"value":12.34,"unit":"V",)"))
            << message;
        EXPECT_EQ(message.back(), '}');
    }
    // Retained: a late subscriber gets the last one at once.
    auto late = broker.subscribe("site/bank/1/state", 1, {"--retained-only"});
    EXPECT_EQ(late->wait(20s), 0);
    EXPECT_TRUE(contains(late->out(), R"("address":5,"raw":4146,"value":-5.0)")) << late->out();
}

TEST_F(Mqtt, PublishingResumesWhenTheBrokerComesBack) {
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    Child poll;
    ASSERT_TRUE(
        poll.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1", "--mqtt", broker.address()},
                   dir().path(), env()));
    auto before = broker.subscribe("kvnt/1/state", 1);
    EXPECT_EQ(before->wait(20s), 0);

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "lost; reconnecting"); })) << poll.err();
    ASSERT_TRUE(broker.start());
    auto after = broker.subscribe("kvnt/1/state", 2); // no persistence: both are new messages
    EXPECT_EQ(after->wait(20s), 0) << poll.err();
    EXPECT_EQ(lines(after->out()).size(), 2u);
    EXPECT_TRUE(poll.running()) << poll.err();
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(5s), 0) << poll.err();
}

TEST_F(Mqtt, LoginTakesThePasswordFromTheEnvironmentOrAFileOnly) {
    const std::string password = "s3cret-Pw-41";
    const std::string passwords = dir().file("passwords");
    ASSERT_EQ(run({"mosquitto_passwd", "-b", "-c", passwords, "meter", password}, dir().path()).exitCode, 0);
    Broker broker(dir(), "allow_anonymous false\npassword_file " + passwords + "\n");
    ASSERT_TRUE(broker.start());
    const std::vector<std::string> login = {"--interval",     "0.1",         "--count", "2",      "--mqtt",
                                            broker.address(), "--mqtt-user", "meter",   "--trace"};

    std::vector<std::string> fromEnvironment = login;
    fromEnvironment.insert(fromEnvironment.begin(), {"poll", "--port", pty()});
    const Result good = kvnt(fromEnvironment, {"KVNT_MQTT_PASSWORD=" + password});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    auto retained = broker.subscribe("kvnt/1/state", 1, {"-u", "meter", "-P", password});
    EXPECT_EQ(retained->wait(20s), 0);
    EXPECT_TRUE(contains(retained->out(), R"("id":1)"));

    const std::string file = dir().file("password.txt");
    writeFile(file, password + "\n");
    std::vector<std::string> fromFile = login;
    fromFile.insert(fromFile.begin(), {"poll", "--port", pty(), "--mqtt-password-file", file});
    const Result viaFile = kvnt(fromFile);
    EXPECT_EQ(viaFile.exitCode, 0) << viaFile.err;

    const Result wrong = kvnt(fromEnvironment, {"KVNT_MQTT_PASSWORD=wrong-Pw-17"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(contains(wrong.err, "refused the connection")) << wrong.err;
    EXPECT_TRUE(contains(wrong.err, "not authorised")) << wrong.err;

    for (const Result* result : {&good, &viaFile, &wrong}) {
        EXPECT_FALSE(contains(result->out + result->err, password));
        EXPECT_FALSE(contains(result->out + result->err, "wrong-Pw-17"));
    }
}

TEST_F(Mqtt, SpeaksTlsWithTheGivenCaFile) {
    // A throwaway CA and a server certificate for 127.0.0.1, made here.
    const std::string ca = dir().file("ca.crt"), caKey = dir().file("ca.key"), key = dir().file("server.key"),
                      request = dir().file("server.csr"), cert = dir().file("server.crt"),
                      names = dir().file("names.ext");
    writeFile(names, "subjectAltName=IP:127.0.0.1\n");
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
              "-days", "1", "-subj", "/CN=kvnt test CA"},
             {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
              "/CN=127.0.0.1"},
             {"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
              "-out", cert, "-days", "1", "-extfile", names}}) {
        const Result made = run(step, dir().path());
        if (made.exitCode == -1) GTEST_SKIP() << "openssl is not installed";
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    Broker broker(dir(),
                  "allow_anonymous true\ncafile " + ca + "\ncertfile " + cert + "\nkeyfile " + key + "\n");
    ASSERT_TRUE(broker.start());
    const Result poll = kvntOnSim(
        "poll", {"--interval", "0.1", "--count", "2", "--mqtt", broker.address(), "--mqtt-cafile", ca});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    auto retained = broker.subscribe("kvnt/1/state", 1, {"--cafile", ca});
    EXPECT_EQ(retained->wait(20s), 0);
    EXPECT_TRUE(contains(retained->out(), R"("address":3,"raw":1234,"value":12.34)")) << retained->out();
}

} // namespace
} // namespace kvnt::testing
