/*
 * Runs kvnt's poll command against a simulated meter and a local mosquitto broker, and checks the
 * discovery configs, states and availability words that subscribers receive. The fixture starts
 * the simulator; each test then starts a broker, subscribes for a fixed number of messages and
 * starts the poll as a child process. Waiting on a subscription is what paces the tests: it ends
 * with 0 once the expected messages are in. Subscriptions that must see the first availability
 * word are opened before the poll starts, while retained messages can be read at any later time.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/meter_readings.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kChecker = std::string(KVNT_SOURCE_DIR) + "/tests/cli/check_discovery.py";

class Discovery : public CliTest {
protected:
    void SetUp() override {
        // Only -1 skips the test, so whatever exit code the help text gives still counts as
        // installed.
        if (run({"mosquitto", "-h"}, dir().path()).exitCode == -1)
            GTEST_SKIP() << "mosquitto is not installed";
        startSim(kReadingRegisters);
    }
    // Takes args by value, so the common options can go in front without touching the caller's
    // list. The program and its poll command have to come first, and the test's own options
    // follow.
    bool startPoll(Child& poll, const Broker& broker, std::vector<std::string> args) {
        args.insert(args.begin(),
                    {KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1", "--mqtt", broker.address()});
        return poll.start(args, dir().path(), env());
    }
};

TEST_F(Discovery, AnnouncesEveryReadingWithATemplateThatReadsTheState) {
    // Probes with the same absolute interpreter path that runs the checker later, so a different
    // python3 on the PATH cannot give a misleading answer.
    if (run({"/usr/bin/python3", "-c", "import jinja2"}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "/usr/bin/python3 with jinja2 (python3-jinja2) is not installed";
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    // Subscribed before kvnt starts or after it announced: either way each config arrives once.
    auto configs = broker.subscribe("homeassistant/sensor/+/config", 10, {"-v"});
    Child poll;
    // A friendly name: the device shows it, the ids take its slug.
    ASSERT_TRUE(startPoll(poll, broker, {"--topic", "site", "--mqtt-discovery", "--name", "House bank"}));
    // Ten is the number of expected readings, one config each. A reading added to the table needs
    // this count changed too, and the 20 in the two-meter test.
    EXPECT_EQ(configs->wait(20s), 0) << poll.err();
    auto state = broker.subscribe("site/1/state", 1);
    EXPECT_EQ(state->wait(20s), 0) << poll.err();

    const std::string configFile = dir().file("configs"), stateFile = dir().file("state");
    writeFile(configFile, configs->out());
    writeFile(stateFile, state->out());
    // The -v option put the topic in front of each payload, so the checker gets topic and config
    // together. It prints one line of 13 tab-separated fields per config.
    const Result checked = run({"/usr/bin/python3", kChecker, configFile, stateFile}, dir().path());
    ASSERT_EQ(checked.exitCode, 0) << checked.err << configs->out();
    std::map<std::string, std::vector<std::string>> byId;
    for (const auto& line : lines(checked.out)) {
        auto fields = split(line, '\t');
        ASSERT_EQ(fields.size(), 13u) << line;
        // Keyed by unique id, so a duplicate overwrites the earlier entry and shows up in the size
        // check: ten lines with one id repeated leave nine entries.
        byId[fields[1]] = fields;
    }
    EXPECT_EQ(byId.size(), std::size(kExpectedReadings));
    for (const auto& reading : kExpectedReadings) {
        SCOPED_TRACE(reading.key);
        const std::string id = std::string("house_bank_1_") + reading.key;
        // Must stop the test here, because the lookup below would insert an empty vector for a
        // missing id and f[0] would read past its end.
        ASSERT_EQ(byId.count(id), 1u);
        const auto& f = byId[id];
        EXPECT_EQ(f[0], "homeassistant/sensor/" + id + "/config");
        EXPECT_DOUBLE_EQ(std::stod(f[2]), reading.value) << f[2];
        EXPECT_EQ(f[3], reading.unit);
        EXPECT_EQ(f[4], reading.deviceClass);
        EXPECT_EQ(f[5], reading.stateClass);
        EXPECT_EQ(f[6], "site/1/state");
        EXPECT_EQ(f[7], "site/1/availability");
        EXPECT_EQ(f[8], "house_bank_1");
        EXPECT_EQ(f[9], "KVNT_A1");
        EXPECT_EQ(f[10], "House bank 1");
        EXPECT_EQ(f[11], "Vorlund");
        EXPECT_TRUE(f[12].starts_with("kvnt ")) << f[12];
    }

    // The state is the readings by key and nothing else: no remarks, a few hundred bytes.
    const std::string message = lines(state->out()).at(0);
    EXPECT_LT(message.size(), 400u) << message;
    // The commas pin the order as well as the values: voltage comes directly before current, and
    // more keys follow.
    EXPECT_TRUE(contains(message, R"("voltage":12.34,"current":1.5,)")) << message;
    EXPECT_FALSE(contains(message, "remark")) << message;

    // A stop by signal is a clean disconnect, which sends no last will: kvnt says offline itself.
    poll.signal(SIGTERM);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
    // Subscribed only after kvnt has exited, so the word can come from nowhere but the broker's
    // retained copy.
    auto retained = broker.subscribe("site/1/availability", 1, {"--retained-only"});
    EXPECT_EQ(retained->wait(20s), 0);
    EXPECT_EQ(retained->out(), "offline\n");
}

TEST_F(Discovery, SeveralMetersShareOneConnectionAndItsLastWill) {
    if (run({"/usr/bin/python3", "-c", "import jinja2"}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "/usr/bin/python3 with jinja2 (python3-jinja2) is not installed";
    // Replaces the simulator from SetUp with one that has the same registers but answers at
    // addresses 1 and 3.
    m_sim.stop();
    std::vector<std::string> sim = kReadingRegisters;
    sim.insert(sim.end(), {"--address", "1,3"});
    startSim(sim);
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    // Two meters with ten readings each make 20 configs.
    auto configs = broker.subscribe("homeassistant/sensor/+/config", 20, {"-v"});
    auto poller = broker.subscribe("kvnt/availability", 2);
    Child poll;
    ASSERT_TRUE(startPoll(poll, broker, {"--id", "1,3", "--mqtt-discovery"}));
    EXPECT_EQ(configs->wait(20s), 0) << poll.err();
    for (const char* id : {"1", "3"}) {
        SCOPED_TRACE(id);
        auto state = broker.subscribe(std::string("kvnt/") + id + "/state", 1);
        EXPECT_EQ(state->wait(20s), 0) << poll.err();
        EXPECT_TRUE(state->out().starts_with(std::string(R"({"id":)") + id + ",")) << state->out();
        const std::string stateFile = dir().file(std::string("state-") + id);
        writeFile(stateFile, state->out());
        std::string mine;
        for (const auto& line : lines(configs->out()))
            if (line.find(std::string("/kvnt_") + id + "_") != std::string::npos) mine += line + "\n";
        const std::string configFile = dir().file(std::string("configs-") + id);
        writeFile(configFile, mine);
        const Result checked = run({"/usr/bin/python3", kChecker, configFile, stateFile}, dir().path());
        ASSERT_EQ(checked.exitCode, 0) << checked.err << mine;
        ASSERT_EQ(lines(checked.out).size(), std::size(kExpectedReadings)) << checked.out;
        for (const auto& line : lines(checked.out)) {
            const auto fields = split(line, '\t');
            ASSERT_EQ(fields.size(), 13u) << line;
            EXPECT_EQ(fields[6], std::string("kvnt/") + id + "/state");
            // The meter's own word and kvnt's: a kvnt that dies leaves no meter shown as online.
            EXPECT_EQ(fields[7], std::string("kvnt/") + id + "/availability,kvnt/availability");
            EXPECT_EQ(fields[8], std::string("kvnt_") + id);
        }
    }
    // SIGKILL gives kvnt no chance to disconnect, so the broker publishes the last will. The exit
    // code is then 128 + 9 = 137.
    poll.signal(SIGKILL);
    EXPECT_EQ(poll.wait(5s), 128 + SIGKILL);
    EXPECT_EQ(poller->wait(20s), 0);
    EXPECT_EQ(lines(poller->out()), (std::vector<std::string>{"online", "offline"}));
}

TEST_F(Discovery, AvailabilityFollowsTheMeterAndTheLastWillSaysOffline) {
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    auto words = broker.subscribe("kvnt/1/availability", 5);
    // Reads the output collected so far, so the test can follow the words while the subscriber is
    // still running.
    auto said = [&] { return lines(words->out()); };
    Child poll;
    ASSERT_TRUE(startPoll(poll, broker, {"--timeout", "100", "--retries", "0", "--mqtt-discovery", "ha"}));
    // Offline on connect, until the first good reply.
    ASSERT_TRUE(waitUntil([&] { return said().size() == 2; })) << poll.err();
    EXPECT_EQ(said().back(), "online");

    // A stopped simulator answers nothing until it runs again.
    ASSERT_EQ(::kill(m_sim.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return said().size() == 3; })) << poll.err();
    EXPECT_EQ(said().back(), "offline");
    ASSERT_EQ(::kill(m_sim.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitUntil([&] { return said().size() == 4; })) << poll.err();
    EXPECT_EQ(said().back(), "online");

    poll.signal(SIGKILL);
    EXPECT_EQ(poll.wait(5s), 128 + SIGKILL);
    // The fifth word is the last will. With a single meter it arrives on the meter's own topic,
    // not on the shared kvnt/availability used for several.
    EXPECT_EQ(words->wait(20s), 0);
    EXPECT_EQ(said(), (std::vector<std::string>{"offline", "online", "offline", "online", "offline"}));

    // The configs stay retained under the prefix asked for.
    auto config = broker.subscribe("ha/sensor/kvnt_1_voltage/config", 1, {"--retained-only"});
    EXPECT_EQ(config->wait(20s), 0);
    EXPECT_NE(config->out().find(R"("unique_id":"kvnt_1_voltage")"), std::string::npos) << config->out();
}

TEST_F(Discovery, ABrokerThatForgotEverythingHearsItAllAgain) {
    Broker broker(dir(), "allow_anonymous true\n"); // no persistence: a restart loses the retained ones
    ASSERT_TRUE(broker.start());
    Child poll;
    ASSERT_TRUE(startPoll(poll, broker, {"--mqtt-discovery"}));
    auto before = broker.subscribe("homeassistant/sensor/+/config", 10);
    EXPECT_EQ(before->wait(20s), 0) << poll.err();

    broker.stop();
    // The broker may only come back once kvnt has noticed the loss, or the test would not prove a
    // reconnect.
    ASSERT_TRUE(waitUntil([&] { return poll.err().find("lost; reconnecting") != std::string::npos; }))
        << poll.err();
    ASSERT_TRUE(broker.start());
    // The restarted broker holds no configs, so all ten must have been announced again over the
    // new connection.
    auto configs = broker.subscribe("homeassistant/sensor/+/config", 10);
    auto availability = broker.subscribe("kvnt/1/availability", 1);
    EXPECT_EQ(configs->wait(20s), 0) << poll.err();
    EXPECT_EQ(availability->wait(20s), 0) << poll.err();
    EXPECT_EQ(availability->out(), "online\n");
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

TEST_F(Discovery, ALostReplyHereAndThereLeavesTheMeterOnline) {
    m_sim.stop();
    startSim({"--drop-every", "3"}); // never three polls in a row without an answer
    Broker broker(dir(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    auto words = broker.subscribe("kvnt/1/availability", 3);
    Child poll;
    ASSERT_TRUE(startPoll(poll, broker, {"--timeout", "100", "--retries", "0", "--mqtt-discovery"}));
    // Twelve RX entries give the dropped replies several rounds to occur before the words are
    // checked.
    ASSERT_TRUE(waitUntil([&] { return logged("RX").size() >= 12; })) << poll.err();
    // Checked while kvnt still runs: a false offline would already stand here as a third word, and
    // could not be mistaken for the last will that follows the kill.
    EXPECT_EQ(lines(words->out()), (std::vector<std::string>{"offline", "online"}));
    poll.signal(SIGKILL);
    EXPECT_EQ(words->wait(20s), 0);
    EXPECT_EQ(lines(words->out()), (std::vector<std::string>{"offline", "online", "offline"}));
}

} // namespace
} // namespace kvnt::testing
