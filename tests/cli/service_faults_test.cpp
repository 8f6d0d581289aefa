// Faults found running kvnt as a service for months: each case here failed before its mend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/cli/broker.h"
#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The tests count on the values the simulator starts with, such as raw 1234 in register 3, which
// reads as 12.34 V.
class ServiceFaults : public CliTest {
protected:
    void SetUp() override { startSim(kHeldRegisters); }
    // Another program can open the port: the lock of the run before is gone.
    void expectPortFree() {
        const Result read = kvntOnSim("read");
        EXPECT_EQ(read.exitCode, 0) << read.err;
    }
};

TEST_F(ServiceFaults, BadUsageExitsTwoNamingWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* words;
    };
    // Register 9 holds one decimal, so -5 would make raw -50 and 7000 would make raw 70000; the
    // last two cases look for the typed number in the message.
    const Case cases[] = {
        // The number rules: decimal only.
        {"hex interval", {"poll", "--interval", "0x2"}, "--interval"},
        {"exponent interval", {"poll", "--interval", "2e0"}, "--interval"},
        {"large exponent interval", {"poll", "--interval", "1e3"}, "--interval"},
        {"infinite interval", {"poll", "--interval", "inf"}, "--interval"},
        // A network port needs HOST:PORT and nothing after it.
        {"tcp without a port", {"read", "--port", "tcp://127.0.0.1"}, "has no port"},
        {"modbus-tcp with a path", {"read", "--port", "modbus-tcp://h:502/"}, "from 1 to 65535"},
        {"tcp port 0", {"read", "--port", "tcp://127.0.0.1:0"}, "from 1 to 65535"},
        {"tcp without a host", {"read", "--port", "tcp://:502"}, "names no host"},
        // PREFIX//1/state has an empty level.
        {"topic ending in /", {"poll", "--mqtt", "127.0.0.1", "--topic", "a/"}, "no / at the end"},
        // What was typed, not the raw value it makes.
        {"scaled below 0", {"write", "--reg", "9", "--scaled", "-5"}, "--scaled: -5 is below 0"},
        {"scaled above the limit", {"write", "--reg", "9", "--scaled", "7000"}, "--scaled: 7000 is above"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments go in as they stand, since some cases bring a --port of their own.
        const Result result = kvnt(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_TRUE(contains(result.err, c.words)) << result.err;
    }
    // The sound forms still pass.
    EXPECT_EQ(kvntOnSim("poll", {"--interval", ".05", "--count", "1", "--csv", "-"}).exitCode, 0);
    // A plus sign or a missing zero before the point is still plain decimal, unlike 2e0.
    EXPECT_EQ(kvntOnSim("poll", {"--interval", "+0.05", "--count", "1", "--csv", "-"}).exitCode, 0);
}

TEST_F(ServiceFaults, ReadJsonAllGivesNullValueAndUnitPastTheList) {
    const Result read = kvntOnSim("read", {"--json", "--all"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // An address past the list has no scale or unit, so both keys stay with null and a script
    // finds the same keys in each entry.
    EXPECT_TRUE(contains(read.out, R"("address":20,"raw":77,"value":null,"unit":null,"remark":)"))
        << read.out;
}

TEST_F(ServiceFaults, ACsvThatIsNotKvntsIsLeftAlone) {
    const std::string path = dir().file("other.csv");
    // There is no newline at the end, so the comparison below also catches a line break added
    // before the refusal.
    writeFile(path, "foo,bar");
    const Result poll = kvntOnSim("poll", {"--count", "1", "--csv", path});
    EXPECT_EQ(poll.exitCode, 2) << poll.err;
    EXPECT_TRUE(contains(poll.err, "not a CSV file of kvnt's")) << poll.err;
    EXPECT_EQ(readFile(path), "foo,bar");

    // kvnt's own file whose last line was cut short: the next line starts a line of its own.
    const std::string own = dir().file("own.csv");
    // This run creates the file with its header and one row.
    ASSERT_EQ(kvntOnSim("poll", {"--count", "1", "--csv", own}).exitCode, 0);
    std::string text = readFile(own);
    writeFile(own, text + "2027-01-01T00:00:00,12.3");
    ASSERT_EQ(kvntOnSim("poll", {"--count", "1", "--csv", own}).exitCode, 0);
    const auto rows = lines(readFile(own));
    // Header, first row, cut row and new row make four. Were the new row appended straight after
    // 12.3, the two would run together and leave three.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2], "2027-01-01T00:00:00,12.3");
    // As many fields as the header shows that the new row is whole.
    EXPECT_EQ(split(rows[3], ',').size(), split(rows[0], ',').size());
}

TEST_F(ServiceFaults, MetricsAloneWritesNoCsvToTheJournal) {
    // Without --csv or --json, standard output has to stay empty, as a service's output goes to
    // the journal.
    const Result poll =
        kvntOnSim("poll", {"--interval", "0.05", "--count", "2", "--metrics", std::to_string(freePort())});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_EQ(poll.out, "");
}

TEST_F(ServiceFaults, AReaderThatHasHadEnoughEndsThePollQuietly) {
    const std::string status = dir().file("status");
    // In bash -c the words after the script become $0, $1 and $2: kvnt, the port and the status
    // file. The poll has no --count, so only head leaving after three lines can end it.
    // PIPESTATUS[0] is the exit code of kvnt itself, where $? would give that of head.
    const Result piped = run({"bash", "-c",
                              "\"$0\" poll --port \"$1\" --interval 0 --csv - | head -3 > /dev/null; "
                              "echo ${PIPESTATUS[0]} > \"$2\"",
                              KVNT_PATH, pty(), status},
                             dir().path(), env());
    // This is only the exit code of the echo; kvnt's own is in the status file. A kvnt killed by
    // SIGPIPE would leave 141 there (128 + 13).
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(readFile(status), "0\n") << piped.err;
    EXPECT_FALSE(contains(piped.err, "cannot write")) << piped.err;
    expectPortFree();
}

TEST_F(ServiceFaults, AStopEndsAPollStalledOnItsOutput) {
    // A FIFO opened for reading blocks until a writer comes, hence O_NONBLOCK below. With the
    // reader in place first, the shell's redirection to it does not block either.
    const std::string fifo = dir().file("stalled");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened here first and never read, so the pipe fills up and kvnt's write waits.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Child poll;
    // exec puts kvnt in the place of bash under the same pid, so the signal and the /proc lookup
    // below reach kvnt and not a shell around it.
    ASSERT_TRUE(poll.start({"bash", "-c", "exec \"$0\" poll --port \"$1\" --interval 0 --csv - > \"$2\"",
                            KVNT_PATH, pty(), fifo},
                           dir().path(), env()));
    // The capacity is asked for, as it differs between systems; with 65536 bytes, the wait below
    // ends once more than 64512 are queued.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    auto queued = [&] {
        int bytes = 0;
        ::ioctl(reader, FIONREAD, &bytes);
        return bytes;
    };
    // Within one CSV line (far less than 1 KiB) of full: the next write waits, as a line goes whole.
    ASSERT_TRUE(waitUntil([&] { return queued() > capacity - 1024; })) << queued() << poll.err();
    // wchan names the kernel function a process sleeps in. A nearly full pipe alone does not prove
    // that kvnt is already stuck in its write, and a signal sent sooner would test an ordinary
    // stop.
    const std::string waitChannel = "/proc/" + std::to_string(poll.pid()) + "/wchan";
    ASSERT_TRUE(waitUntil([&] { return contains(readFile(waitChannel), "pipe_write"); }))
        << readFile(waitChannel);
    poll.signal(SIGTERM);
    // The reader stays open until kvnt has ended: closing it first would break the pipe and free
    // the stalled write, whatever the signal did.
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
    ::close(reader);
    expectPortFree();
}

TEST_F(ServiceFaults, AStopWhileTheAdapterIsUnpluggedIsAStop) {
    // This test has a simulator of its own to take away; the fixture's keeps running.
    SimProcess sim;
    ASSERT_TRUE(sim.start(KVNT_SIM_PATH, {"--baud", "0", "--frozen"})) << sim.error();
    const std::string link = dir().file("adapter");
    // The link stays when the simulator's terminal goes, so kvnt is left with a name that leads
    // nowhere until a device returns.
    std::filesystem::create_symlink(sim.ptyPath(), link);
    Child poll;
    ASSERT_TRUE(
        poll.start({KVNT_PATH, "poll", "--port", link, "--interval", "0.05", "--csv", dir().file("a.csv")},
                   dir().path(), env()));
    // Three lines are the header and two readings, so the poll is past its start when the device
    // goes.
    ASSERT_TRUE(waitUntil([&] { return lines(readFile(dir().file("a.csv"))).size() >= 3; })) << poll.err();
    sim.stop(); // unplugged
    // The stop must arrive during the wait for the device, so the message is awaited first.
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "waiting for it to come back"); })) << poll.err();
    poll.signal(SIGTERM);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err(); // systemctl stop leaves the unit inactive, not failed
}

TEST_F(ServiceFaults, ASilentMeterIsSaidOnceAndSoIsItsReturn) {
    // With --retries 0 a poll makes a single request, which lets the TX lines of the trace stand
    // for polls in the counts below.
    Child poll;
    // A long timeout: on a loaded machine a late answer must not start a silence of its own.
    ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.02", "--timeout", "300",
                            "--retries", "0", "--trace", "--csv", dir().file("log.csv")},
                           dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return lines(readFile(dir().file("log.csv"))).size() >= 3; })) << poll.err();
    // Only what is written to standard error after this point is searched, which keeps the start
    // of the run out of the counts.
    const std::size_t before = poll.err().size();
    // A stopped process keeps its terminal open, so the port stays there and only the answers
    // cease, unlike an unplugged adapter.
    ASSERT_EQ(::kill(m_sim.pid(), SIGSTOP), 0); // answers nothing until it runs again
    auto since = [&] { return poll.err().substr(before); };
    const std::string once = "; said once, until it answers again";
    ASSERT_TRUE(waitUntil([&] { return contains(since(), once); })) << poll.err();
    // Several more requests, each traced, go unanswered.
    auto requestsSinceSaid = [&] {
        // One copy serves both the search and the cut, as the output grows between calls. The wait
        // above has seen the text, so find cannot fail here. 01 03 is a read of holding registers
        // at address 1.
        const std::string err = since();
        std::size_t count = 0;
        for (const auto& line : lines(err.substr(err.find(once)))) count += contains(line, " TX 01 03 ");
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return requestsSinceSaid() >= 5; }, 30s)) << poll.err();
    ASSERT_EQ(::kill(m_sim.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitUntil([&] { return contains(since(), "address 1 answers again, after "); }))
        << poll.err();
    poll.signal(SIGTERM);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
    // Counting ends at the line that tells of the return, so a later silence with its own message
    // would not spoil the count of one.
    std::size_t said = 0, silentPolls = 0;
    for (const auto& line : lines(since())) {
        if (const auto at = line.find("answers again, after "); at != std::string::npos) {
            // stoul takes the digits after the words and stops at the first other character, so
            // "after 7 ..." gives 7.
            silentPolls = std::stoul(line.substr(at + std::string("answers again, after ").size()));
            break;
        }
        said += contains(line, once);
    }
    EXPECT_EQ(said, 1u) << poll.err();
    // Five requests were seen unanswered after the message, so the number reported cannot be
    // lower.
    EXPECT_GE(silentPolls, 5u) << poll.err();
}

TEST_F(ServiceFaults, ScriptsGetJsonAndDashForStandardInputAndOutput) {
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--count", "3", "--json"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    const auto objects = lines(poll.out);
    // Each poll gives one object on a line of its own, so a script can read the output line by
    // line.
    ASSERT_EQ(objects.size(), 3u) << poll.out;
    for (const auto& object : objects) {
        EXPECT_TRUE(object.starts_with(R"({"id":1,"time":")")) << object;
        EXPECT_TRUE(contains(object, R"({"key":"voltage","address":3,"raw":1234,"value":12.34,"unit":"V",)"))
            << object;
        EXPECT_TRUE(object.ends_with("]}")) << object;
    }
    // Both options would write to standard output, where JSON and CSV would mix.
    EXPECT_EQ(kvntOnSim("poll", {"--json", "--csv", "-"}).exitCode, 2);

    const Result scan = kvntOnSim("scan", {"--ids", "0-3", "--json"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // Of the addresses 0 to 3 only 1 answers. The silent ones leave no entry and do not make the
    // scan fail.
    EXPECT_EQ(scan.out, R"([{"id":1,"voltage":12.34,"unit":"V"}])"
                        "\n");

    // backup - writes the file to standard output, and no file named "-".
    const Result saved = kvntOnSim("backup", {"-"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(saved.out.starts_with("{")) << saved.out;
    // The notice goes to standard error, which leaves standard output as pure JSON to be saved or
    // piped.
    EXPECT_TRUE(contains(saved.err, "to standard output")) << saved.err;
    EXPECT_FALSE(std::filesystem::exists(dir().file("-")));
    const std::string file = dir().file("saved.json");
    writeFile(file, saved.out);
    // restore - reads it from standard input, which then cannot answer the question too.
    EXPECT_EQ(kvntOnSim("restore", {"-"}).exitCode, 2);
    // --dry-run asks no question, so standard input is free for the file. The simulator still
    // holds the values just saved, hence nothing to write.
    const Result restored =
        run({"bash", "-c", "\"$0\" restore --port \"$1\" --dry-run - < \"$2\"", KVNT_PATH, pty(), file},
            dir().path(), env());
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_TRUE(contains(restored.out, "nothing to write")) << restored.out;
}

TEST_F(ServiceFaults, ABusyPortNamesTheProcessHoldingIt) {
    Child holder;
    ASSERT_TRUE(holder.start(
        {KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1", "--csv", dir().file("held.csv")},
        dir().path(), env()));
    // The header and one reading show that the holder has the port open; a read started sooner
    // could get it first.
    ASSERT_TRUE(waitUntil([&] { return lines(readFile(dir().file("held.csv"))).size() >= 2; }))
        << holder.err();
    const Result second = kvntOnSim("read");
    EXPECT_EQ(second.exitCode, 1);
    // kvnt was started directly, with no shell between, so the child's pid is the one the message
    // has to give.
    EXPECT_TRUE(contains(second.err,
                         "in use by another program, process " + std::to_string(holder.pid()) + " (kvnt)"))
        << second.err;
    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(10s), 0) << holder.err();
}

} // namespace
} // namespace kvnt::testing
