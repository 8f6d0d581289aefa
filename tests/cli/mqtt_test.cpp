/*
 * Runs kvnt's poll command against a simulated meter and a real mosquitto broker, and judges it by
 * what subscribers receive. Before each test the fixture starts the simulator; the test then
 * writes its own broker settings, and either lets a counted poll run to its end or starts one as a
 * child process and ends it with a signal. Where live messages are counted, the subscriber must be
 * there before the messages it needs are sent. Where one state message is enough, subscribing
 * after the poll works too, because the broker keeps the last one.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Mqtt : public CliTest {
protected:
    void SetUp() override {
        // Only -1 counts as not installed; with whatever other code the help call ends, the
        // program could be run. The skip also returns from here, so no simulator is started for a
        // test that will not run.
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
        // The pattern stops at the opening quote of the time, since the time itself differs from
        // run to run.
        EXPECT_TRUE(contains(message, R"({"id":1,"time":")")) << message;
        EXPECT_TRUE(contains(message, R"({"key":"voltage","address":3,"raw":1234,"value":12.34,"unit":"V",)"))
            << message;
        EXPECT_EQ(message.back(), '}');
    }
    // Retained: a late subscriber gets the last one at once.
    auto late = broker.subscribe("site/bank/1/state", 1, {"--retained-only"});
    EXPECT_EQ(late->wait(20s), 0);
    // 4146 is 4096 + 50: the 4096 marks a value below zero and the 50 counts tenths, hence -5.0.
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
    // Without this wait the broker could be back before the poll has noticed the loss, and the
    // test would not show a reconnect.
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "lost; reconnecting"); })) << poll.err();
    ASSERT_TRUE(broker.start());
    // The first message shows that the poll found the broker again, the second that publishing
    // goes on from there.
    auto after = broker.subscribe("kvnt/1/state", 2); // no persistence: both are new messages
    EXPECT_EQ(after->wait(20s), 0) << poll.err();
    EXPECT_EQ(lines(after->out()).size(), 2u);
    // Looked at before the signal, because an exit code of 0 afterwards could also come from a
    // poll that had ended by itself.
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
    // Shared by all three logins. The trace is switched on so that its text is searched for the
    // passwords as well.
    const std::vector<std::string> login = {"--interval",     "0.1",         "--count", "2",      "--mqtt",
                                            broker.address(), "--mqtt-user", "meter",   "--trace"};

    std::vector<std::string> fromEnvironment = login;
    fromEnvironment.insert(fromEnvironment.begin(), {"poll", "--port", pty()});
    const Result good = kvnt(fromEnvironment, {"KVNT_MQTT_PASSWORD=" + password});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // Anonymous clients are refused here, so the subscriber has to log in too.
    auto retained = broker.subscribe("kvnt/1/state", 1, {"-u", "meter", "-P", password});
    EXPECT_EQ(retained->wait(20s), 0);
    EXPECT_TRUE(contains(retained->out(), R"("id":1)"));

    const std::string file = dir().file("password.txt");
    // The login succeeds only if the newline at the end of the file is not sent as part of the
    // password.
    writeFile(file, password + "\n");
    std::vector<std::string> fromFile = login;
    fromFile.insert(fromFile.begin(), {"poll", "--port", pty(), "--mqtt-password-file", file});
    const Result viaFile = kvnt(fromFile);
    EXPECT_EQ(viaFile.exitCode, 0) << viaFile.err;

    // The arguments are those of the good login and only the variable differs, so the refusal
    // comes from the password.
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
    // The client connects to an IP address, so the certificate has to list it as an IP entry and
    // not just as the subject's common name.
    writeFile(names, "subjectAltName=IP:127.0.0.1\n");
    // The order is fixed, as the last step needs files from both others: first the CA's key and
    // certificate, then the server's key and request, then the request signed by that CA.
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

TEST_F(Mqtt, AMeterThatNeverAnsweredIsNeverOnline) {
    // The fixture has already started a simulator that answers, so it has to go before the silent
    // one takes its place.
    m_sim.stop();
    startSim({"--fault", "silent"});
    const std::string log = dir().file("broker.log");
    // Logging subscriptions lets the test see in the file when the subscriber has really been
    // registered.
    Broker broker(dir(), "allow_anonymous true\nlog_dest file " + log + "\nlog_type subscribe\n");
    ASSERT_TRUE(broker.start());
    // Subscribed before kvnt starts, so every word said there is heard: the first on connect, the
    // last on the way out.
    auto words = broker.subscribe("kvnt/1/availability", 2);
    ASSERT_TRUE(waitUntil([&] { return contains(readFile(log), "kvnt/1/availability"); }));
    Child poll;
    // A 20 ms timeout without retries makes each silent poll fail quickly, so the wait for "no
    // answer" is short.
    ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.05", "--timeout", "20",
                            "--retries", "0", "--mqtt", broker.address(), "--mqtt-discovery"},
                           dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "no answer"); })) << poll.err();
    poll.signal(SIGTERM);
    poll.wait(10s);
    EXPECT_EQ(words->wait(20s), 0);
    // The match is exact: an "online" sent in between would take one of the two places and fail
    // the test.
    EXPECT_EQ(words->out(), "offline\noffline\n");
}

TEST_F(Mqtt, ABrokerThatComesUpLateOrBackIsConnectedWithinTwoSeconds) {
    Broker broker(dir(), "allow_anonymous true\n");
    Child poll;
    ASSERT_TRUE(
        poll.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.05", "--mqtt", broker.address()},
                   dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "does not answer yet"); })) << poll.err();
    // Each round ends with the broker stopped, so "late" is its first start and "back" its return
    // after a loss.
    for (const char* when : {"late", "back"}) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(broker.start());
        // Taken after start() has returned, so the broker's own start is not counted against the
        // two seconds.
        const auto up = std::chrono::steady_clock::now();
        auto state = broker.subscribe("kvnt/1/state", 1);
        EXPECT_EQ(state->wait(20s), 0) << poll.err();
        // The bar is the product's promise; the retry is every half second.
        EXPECT_LT(std::chrono::steady_clock::now() - up, 2s) << poll.err();
        ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "connected"); })) << poll.err();
        broker.stop();
        ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "lost; reconnecting"); })) << poll.err();
    }
    EXPECT_TRUE(poll.running()) << poll.err();
    // The last round left the broker stopped, so this also shows a clean exit code while there is
    // no connection.
    poll.signal(SIGTERM);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

} // namespace
} // namespace kvnt::testing
