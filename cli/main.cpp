// kvnt: the meter from a terminal. Parses the command line, then hands over to one command.
#include <CLI/CLI.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "cli/addresses.h"
#include "cli/backup.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/listen.h"
#include "cli/master.h"
#include "cli/port.h"
#include "cli/publish_options.h" // fleet
#include "cli/serve.h"
#include "common/text.h"

#ifndef KVNT_VERSION
// Used when the build defines no KVNT_VERSION of its own; --version prints it after the program's
// name.
#define KVNT_VERSION "0.0.0"
#endif

namespace {

using namespace kvnt::cli;

// Every number on the command line is decimal: "0100" is a hundred and "08" is eight. CLI11's own
// conversion reads a leading 0 as octal and 0x as hex, so it only ever sees plain digits from here.
CLI::Validator decimal(bool negativeAllowed = false) {
    // Meant for transform(): the function rewrites the text in place, and CLI11 converts what it
    // leaves behind. An empty return means accepted; a non-empty one is the message of the parse
    // error.
    return CLI::Validator(
        [negativeAllowed](std::string& text) -> std::string {
            std::string_view digits = text;
            const bool negative = !digits.empty() && digits.front() == '-';
            // A plus is dropped in either mode. A minus is dropped only where negatives are
            // allowed; otherwise it stays, so "-5" fails the digit test below and gets the "from 0
            // up" message.
            if (!digits.empty() && (digits.front() == '+' || (negative && negativeAllowed)))
                digits.remove_prefix(1);
            // The empty test comes after the sign is removed, so a lone "+" is refused as well. It
            // also guarantees at least one digit for the size() - 1 below, which would wrap around
            // on an empty view.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return "'" + text + "' is not a whole decimal number" +
                       (negativeAllowed ? "" : " from 0 up") + " (digits only; no hex, no exponent)";
            // Drops leading zeros but keeps the last digit. "0100" loses one and becomes "100";
            // for "000" the search finds nothing and returns npos, so the minimum is 2 and "0"
            // remains.
            digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
            // Nine digits are at most 999,999,999, which fits a 32-bit int with either sign.
            // Counting after the zeros are gone lets "0000000000012" through as 12.
            if (digits.size() > 9) return "'" + text + "' is too large";
            // `digits` is a view into `text`, so the new string is built in full before the
            // assignment replaces what the view points at.
            text = (negative ? "-" : "") + std::string(digits);
            return {};
        },
        "DECIMAL");
}

// Seconds as a decimal: digits with an optional point and decimals ("0.5", "3", ".25"), for the same
// reason; CLI11 would take "0x2", "2e0" and "inf" as well.
CLI::Validator decimalSeconds() {
    // Unlike decimal(), this leaves the text as typed and only judges its form; the limits come
    // from the Range check that follows it.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string_view rest = text;
            if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
            // "3" has whole "3" and no fraction, ".25" has no whole and fraction "25". A second
            // point lands in the fraction: "1.2.3" gives "2.3" there, which is refused as not all
            // digits.
            const std::size_t point = rest.find('.');
            const std::string_view whole = rest.substr(0, point);
            // Without a point, `point` is npos and point + 1 would wrap to 0, making the fraction
            // a second copy of the whole text; hence the separate case.
            const std::string_view fraction =
                point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
            // An empty part passes this test, which is what lets "3." and ".25" through. The
            // condition below must therefore refuse the case where both parts are empty, such as
            // "." or "+".
            auto digitsOnly = [](std::string_view part) {
                return part.find_first_not_of("0123456789") == std::string_view::npos;
            };
            if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction))
                return "'" + text +
                       "' is not a decimal number of seconds (digits, an optional point and "
                       "decimals; no hex, no exponent)";
            return {};
        },
        "SECONDS");
}

// Which form of --id a command gets. None leaves the option out, as scan has its own --ids and
// mode-switch takes no address. One and Several differ here only in the help text: a list parses
// in both, and main() refuses more than one address for the commands that talk to one meter.
enum class Addresses { None, One, Several };

// Binds the options to `line` by reference, so `line` must outlive app.parse().
// capture_default_str() copies the value held at the time of the call into the help, so a
// command's own presets, such as scan's 0 retries, must be set before this is called.
void addLineOptions(CLI::App& command, LineOptions& line, Addresses addresses) {
    command
        .add_option("--port", line.port,
                    "COMn as in the window (through the saved [Ports] entry, else /dev/ttyUSB(n-1)) or any "
                    "device path; default: the window's saved port, else COM1")
        ->check([](const std::string& text) -> std::string {
            return text.empty() ? "an empty name names no port" : networkPortProblem(text);
        });
    if (addresses != Addresses::None)
        command
            .add_option_function<std::string>(
                "--id",
                [&line](const std::string& text) {
                    // Checked by the validator below; this only keeps what it made of the text.
                    parseAddressList(text, line.ids);
                },
                addresses == Addresses::One
                    ? "the meter's Modbus address, 0 to 247; default: the window's saved one, else 1"
                    : "the meters' Modbus addresses, asked in turn on one line: 7, 1-5, 1,3,7 or 1-3,7; "
                      "default: the window's saved one, else 1")
            ->check([](const std::string& text) {
                // The check only wants the verdict; the addresses found here are thrown away and
                // parsed again into line.ids by the option's function.
                std::vector<std::uint8_t> scratch;
                return parseAddressList(text, scratch);
            });
    // CLI11 runs a transform ahead of the checks, so Range judges the digits that decimal() has
    // made: "0115200" is compared as 115200.
    command.add_option("--baud", line.baud, "bits per second (8N1)")
        ->transform(decimal())
        ->check(CLI::Range(1, 4'000'000));
    // Kept as a pointer so that --max-timeout can exclude it: a wait is either fixed or learned,
    // and giving both options is a parse error.
    CLI::Option* fixed =
        command
            .add_option("--timeout", line.fixedTimeoutMs,
                        "a fixed wait in ms for each reply's first byte (default: learned from the meter)")
            ->transform(decimal())
            ->check(CLI::Range(1, 60'000));
    // The exclusion looks at what was typed, not at values already in `line`. scan presets a fixed
    // wait, and main() has to clear that itself when this option is given.
    command
        .add_option("--max-timeout", line.maxTimeoutMs,
                    "the longest learned wait in ms: 4 times the slowest recent turnaround, at least 20, and "
                    "this long after a miss")
        ->transform(decimal())
        ->check(CLI::Range(1, 60'000))
        ->capture_default_str()
        ->excludes(fixed);
    command.add_option("--retries", line.retries, "tries again after a timeout or a bad reply")
        ->transform(decimal())
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    command.add_option("--delay", line.delayMs, "ms of quiet line before each request")
        ->transform(decimal())
        ->check(CLI::Range(0, 60'000))
        ->capture_default_str();
    command
        .add_option("--frame-gap", line.frameGapMs,
                    "ms of silence that end a reply short of its length (default 50; longer for an adapter "
                    "that delivers slowly)")
        ->transform(decimal())
        ->check(CLI::Range(1, 60'000));
    command.add_flag("--trace", line.trace, "every frame sent and received, in hex, on standard error");
    // default_str() changes only what the help shows. The mode used without --echo is the one
    // `line` starts with, so the two must be kept in step.
    command
        .add_option("--echo", line.echo,
                    "an adapter that hears itself: on, off, or auto (learned from the first read)")
        ->transform(namesOnly(
            std::map<std::string, kvnt::protocol::EchoMode>{{"on", kvnt::protocol::EchoMode::On},
                                                            {"off", kvnt::protocol::EchoMode::Off},
                                                            {"auto", kvnt::protocol::EchoMode::Auto}}))
        ->default_str("auto");
}

// Shared by poll, watch and serve. The interval shown as default is the one in `poll` at this
// call, so watch and serve set their 1.0 second beforehand.
void addPollOptions(CLI::App& command, PollOptions& poll) {
    command
        .add_option("--interval", poll.intervalSeconds,
                    "seconds from the start of one read to the start of the next (0: at once)")
        ->transform(decimalSeconds())
        ->check(CLI::Range(0.0, 86'400.0))
        ->capture_default_str();
    command.add_option("--count", poll.count, "stop after N reads (default: until Ctrl-C)")
        ->transform(decimal())
        ->check(CLI::Range(1L, 1'000'000'000L));
    // The name with the ! stores false, but both spellings are one option and raise the same
    // count. Whoever asks whether --reconnect was typed must look at the stored value too, as
    // main() does for waitForPort.
    command
        .add_flag("--reconnect,!--no-reconnect", poll.reconnect,
                  "wait for a lost device to come back, then carry on (default); given, also wait for a "
                  "device not there yet at the start (a service at boot); --no-reconnect ends")
        ->default_str("true");
}

// HOST, HOST:PORT or [IPv6]:PORT.
std::string parseBroker(const std::string& text, PollOptions& poll) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return "'" + text + "' has no closing ]";
        // In "[::1]:1883" the bracket closes at index 4: the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6, past the bracket and the colon.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return "'" + text + "' is not [ADDRESS]:PORT";
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.find(':'); colon != std::string::npos) {
        // With two colons and no brackets, nothing tells where the address ends and the port
        // begins, so "::1:1883" is refused rather than guessed at.
        if (text.find(':', colon + 1) != std::string::npos) return "write an IPv6 address as [ADDRESS]:PORT";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return "'" + text + "' has no port after the colon";
    }
    if (host.empty()) return "'" + text + "' names no host";
    // Stored before the port is checked, so after a bad port `poll` is half filled; the callers
    // end the program on any message. Without a port in the text, mqttPort keeps the value it had.
    poll.mqtt = host;
    if (!port.empty()) {
        // The order of the tests matters: at most five characters, all digits, is at most 99999,
        // so std::stoi can neither throw nor overflow when it is reached.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return "port '" + port + "' is not a number from 1 to 65535";
        poll.mqttPort = std::stoi(port);
    }
    return {};
}

// --mqtt and the options that go with it, for poll and serve alike.
struct MqttTexts {
    // Set by addMqttOptions() and owned by the CLI::App; null until then. Other options use it to
    // depend on --mqtt.
    CLI::Option* broker = nullptr;
    // The text as typed; finishMqttOptions() splits it into host and port once parsing is done.
    std::string brokerText;
    std::string passwordFile;
};

// The options form a chain: topic, user and CA file need --mqtt, and the password file needs
// --mqtt-user. One given without its base is a parse error instead of being silently ignored.
// `texts` and `poll` are bound by reference and must live until the parse is over.
void addMqttOptions(CLI::App& command, PollOptions& poll, MqttTexts& texts) {
    texts.broker =
        command.add_option("--mqtt", texts.brokerText, "publish each good reply to the broker HOST[:PORT]");
    command.add_option("--topic", poll.topic, "topic prefix: messages go to PREFIX/<id>/state")
        ->needs(texts.broker)
        ->capture_default_str()
        ->check([](const std::string& topic) -> std::string {
            // A / at the end would make an empty level: PREFIX//1/state.
            if (topic.empty() || topic.find_first_of("+#") != std::string::npos ||
                topic.find('\0') != std::string::npos || topic.back() == '/')
                return "'" + topic + "' is not a topic prefix (not empty, no + or #, no / at the end)";
            return {};
        });
    // Kept so that --mqtt-password-file can require it: a password without a user name is refused
    // while parsing.
    CLI::Option* userOption =
        command
            .add_option("--mqtt-user", poll.mqttUser,
                        "log in as NAME; the password comes from KVNT_MQTT_PASSWORD or --mqtt-password-file")
            ->needs(texts.broker);
    command.add_option("--mqtt-password-file", texts.passwordFile, "the password is the first line of FILE")
        ->needs(userOption)
        ->check(CLI::ExistingFile);
    command.add_option("--mqtt-cafile", poll.mqttCaFile, "speak TLS, trusting the CA certificates in FILE")
        ->needs(texts.broker)
        ->check(CLI::ExistingFile);
}

// After parsing: empty when the MQTT options hold, else the message for a usage error.
std::string finishMqttOptions(const MqttTexts& texts, PollOptions& poll) {
    if (!texts.brokerText.empty())
        if (const std::string problem = parseBroker(texts.brokerText, poll); !problem.empty())
            return "--mqtt: " + problem;
    // A password is looked for only when there is a user to log in. The file wins over
    // KVNT_MQTT_PASSWORD, which is not even read when a file is given.
    if (!poll.mqttUser.empty()) {
        if (!texts.passwordFile.empty()) {
            std::ifstream file(texts.passwordFile);
            // A file with nothing in it fails here, since getline finds no line. A blank first
            // line is a line, and gives an empty password.
            if (!file || !std::getline(file, poll.mqttPassword))
                return ("--mqtt-password-file: cannot read a line from " + texts.passwordFile);
            // getline cuts at the line feed, so a file with CRLF line ends leaves a carriage
            // return that would otherwise be sent as part of the password.
            if (!poll.mqttPassword.empty() && poll.mqttPassword.back() == '\r') poll.mqttPassword.pop_back();
        } else if (const char* secret = std::getenv("KVNT_MQTT_PASSWORD")) {
            poll.mqttPassword = secret;
        } else {
            return ("--mqtt-user needs a password: set KVNT_MQTT_PASSWORD or use "
                    "--mqtt-password-file FILE");
        }
    }
    return {};
}

// Messages often quote what was typed, so they pass through escapeControls before they reach the
// terminal. The exit code is returned rather than acted on, so main() can write `return
// usageError(...)`.
int usageError(const std::string& message) {
    std::fprintf(stderr, "kvnt: %s\nRun 'kvnt --help' or 'kvnt COMMAND --help' for the options.\n",
                 kvnt::common::escapeControls(message, kvnt::common::Newlines::Keep).c_str());
    return kBadUsage;
}

} // namespace

// The order of the stages matters. Presets go into the option structs before the options are
// added, so that the help shows them; then comes the parse, then the rules that span several
// options, and last Qt, the signal handlers and the command. A usage error thus returns before a
// port is opened. Everything bound to an option is a local here and so outlives the parse.
int main(int argc, char** argv) {
    CLI::App app{"kvnt: read, log, write and find the DC meter on a serial line (Modbus RTU)", "kvnt"};
    app.formatter(std::make_shared<PlainFormatter>());
    app.set_version_flag("--version", std::string("kvnt ") + KVNT_VERSION);
    // Exactly one command per run. The last line of main() relies on it: when no other command was
    // parsed, it must be mode-switch.
    app.require_subcommand(1);

    // One set per command, because each is bound to its own options and scan starts from other
    // values than the rest.
    LineOptions readLine, pollLine, watchLine, writeLine, scanLine, modeLine, backupLine, restoreLine;
    // A 9-byte reply: a short wait is enough, and one answering address says nothing of another's timing.
    scanLine.fixedTimeoutMs = 100;
    scanLine.retries = 0;                // an absent address costs one timeout, not three
    scanLine.quietAfterNoAnswer = false; // nor a quiet time after it: the next address is another
    ReadOptions read;
    PollOptions poll, watch;
    // watch and poll both run through runPoll(), and this flag tells them apart. watch is given no
    // CSV, JSON or MQTT options, so those fields keep their defaults.
    watch.watch = true;
    watch.intervalSeconds = 1.0;
    WriteOptions write;
    ScanOptions scan;
    std::string passwordOnCommandLine;

    CLI::App* readCommand =
        app.add_subcommand("read", "read registers 0 to 34 once and print the twelve rows");
    addLineOptions(*readCommand, readLine, Addresses::One);
    readCommand->add_flag("--json", read.json, "one JSON object instead of the table");
    readCommand->add_flag("--all", read.all, "add registers 12 to 34 with their raw values and remarks");

    CLI::App* pollCommand = app.add_subcommand("poll", "read again and again; CSV lines and MQTT messages");
    addLineOptions(*pollCommand, pollLine, Addresses::Several);
    addPollOptions(*pollCommand, poll);
    pollCommand->add_flag("--json", poll.json,
                          "one JSON object per good reply on standard output, a line each (as read --json)");
    pollCommand->add_option("--csv", poll.csvFile,
                            "append one line per good reply to FILE (- for standard output)");
    pollCommand
        ->add_option("--header", poll.header,
                     "a new CSV's header: keys (voltage_V, ...) or remarks (the catalogue's texts)")
        ->transform(namesOnly(std::map<std::string, kvnt::record::HeaderStyle>{
            {"keys", kvnt::record::HeaderStyle::Keys}, {"remarks", kvnt::record::HeaderStyle::Remarks}}))
        ->default_str("keys");
    MqttTexts pollMqtt;
    addMqttOptions(*pollCommand, poll, pollMqtt);
    PublishTexts publishTexts; // fleet: --mqtt-discovery, --name, --metrics
    // Has to follow addMqttOptions(), which sets pollMqtt.broker; called before it, this would be
    // handed a null pointer.
    addPublishOptions(*pollCommand, publishTexts, poll, pollMqtt.broker);

    LineOptions serveLine;
    ServeOptions serve;
    // Set before addPollOptions() below, which copies it into the help as the default.
    serve.poll.intervalSeconds = 1.0; // a page that is looked at wants fresh values
    // Kept as text until the parse is over, so that the default and a typed value take the same
    // way through parseListenAddress().
    std::string serveHttp = "127.0.0.1:8080";
    CLI::App* serveCommand = app.add_subcommand(
        "serve", "poll, and share the readings: a live web page and its JSON API, MQTT, metrics");
    addLineOptions(*serveCommand, serveLine, Addresses::Several);
    addPollOptions(*serveCommand, serve.poll);
    serveCommand
        ->add_option("--http", serveHttp,
                     "serve the page on [HOST:]PORT ([IPv6]:PORT); without a host on 127.0.0.1 only")
        ->capture_default_str()
        ->check([](const std::string& text) {
            // Host and port are discarded here, as only the error text counts. main() parses
            // serveHttp once more into serve.web.
            std::string host;
            int port = 0;
            return parseListenAddress(text, host, port);
        });
    serveCommand->add_flag("--allow-writes", serve.web.allowWrites,
                           "take writes of settings from the page (with the token of --token-file) and "
                           "function 06 writes from Modbus TCP clients");
    serveCommand
        ->add_option("--modbus-tcp", serve.modbusTcp,
                     "serve the meters' 35 holding registers to Modbus TCP clients on [HOST:]PORT "
                     "([IPv6]:PORT; without a host on 127.0.0.1 only); the unit id is the meter's address")
        ->check([](const std::string& text) {
            std::string host;
            int port = 0;
            return parseListenAddress(text, host, port);
        });
    serveCommand
        ->add_option("--modbus-max-age", serve.modbusMaxAgeSeconds,
                     "seconds a reading is served for; older, a read gets exception 0B (default: three "
                     "intervals, at least 10)")
        ->check(CLI::Range(0.1, 86400.0));
    // ExistingFile looks no further than the path. What the file holds is judged after the parse,
    // by readTokenFile().
    serveCommand
        ->add_option("--token-file", serve.tokenFile,
                     "the page's writes need the token on the first line of FILE (at least 16 characters, "
                     "readable by its owner only)")
        ->check(CLI::ExistingFile);
    serveCommand->add_option("--history-file", serve.historyFile,
                             "keep the extremes the page shows in FILE across runs (FILE.<id> for each of "
                             "several meters); default: since the start");
    MqttTexts serveMqtt;
    addMqttOptions(*serveCommand, serve.poll, serveMqtt);
    PublishTexts servePublish;
    addPublishOptions(*serveCommand, servePublish, serve.poll, serveMqtt.broker);

    CLI::App* watchCommand = app.add_subcommand(
        "watch", "read again and again; one short line per reply: V, A, W, temperature, charge");
    addLineOptions(*watchCommand, watchLine, Addresses::Several);
    addPollOptions(*watchCommand, watch);

    CLI::App* writeCommand = app.add_subcommand("write", "write one register (function 06) and read it back");
    addLineOptions(*writeCommand, writeLine, Addresses::One);
    writeCommand->add_option("--reg", write.reg, "register, 0 to 34")
        ->required()
        ->transform(decimal())
        ->check(CLI::Range(0, 34));
    // A minus is let through because --clamp has to be able to receive a value below 0. No Range
    // follows, since the upper limit depends on the register, and --reg may come later on the
    // command line.
    CLI::Option* valueOption =
        writeCommand
            ->add_option("--value", write.value,
                         "the raw whole number the register is to hold, 0 to its limit")
            ->transform(decimal(true));
    // Held as text, so the decimals that were typed are still there to be compared with those of
    // the register: "120.0" and "120.00" would be the same once converted to a number.
    writeCommand
        ->add_option("--scaled", write.scaled,
                     "the value in the register's unit, with at most its decimals (--scaled 120.0 for "
                     "120.0 Ah)")
        ->excludes(valueOption);
    writeCommand->add_flag("--clamp", write.clamp,
                           "write a value outside 0 to the limit as the nearest one, as the window does");
    writeCommand->add_flag(
        "--yes", write.yes,
        "needed for registers 23, 25 and 33 (calibration, zeroing) and 27 but 2 (leaving Modbus mode)");
    writeCommand->add_flag("--dry-run", write.dryRun, "print what would be sent, send nothing");

    CLI::App* scanCommand = app.add_subcommand("scan", "find the addresses that answer (registers 2 and 3)");
    addLineOptions(*scanCommand, scanLine, Addresses::None);
    // The check sees typed text only. The default list in scan.idsText and a typed one both become
    // addresses after the parse, through the same parseAddressList() call.
    scanCommand->add_option("--ids", scan.idsText, "addresses to ask: FIRST-LAST, N or a list (1,3,7; 1-3,7)")
        ->capture_default_str()
        ->check([](const std::string& text) {
            std::vector<std::uint8_t> scratch;
            return parseAddressList(text, scratch);
        });

    scanCommand->add_flag("--json", scan.json, "the meters found as one JSON array on standard output");

    CLI::App* modeCommand = app.add_subcommand("mode-switch", "send the mode switch command \"QRMZ\"");
    addLineOptions(*modeCommand, modeLine, Addresses::None);

    BackupOptions backup;
    RestoreOptions restore;
    CLI::App* backupCommand = app.add_subcommand("backup", "save the meter's settings to a JSON file");
    addLineOptions(*backupCommand, backupLine, Addresses::One);
    backupCommand
        ->add_option("FILE", backup.file, "the file to write (replaced whole); - for standard output")
        ->required();
    CLI::App* restoreCommand =
        app.add_subcommand("restore", "write a settings file back: only what differs, each read back");
    addLineOptions(*restoreCommand, restoreLine, Addresses::One);
    restoreCommand->add_option("FILE", restore.file, "a file written by kvnt backup; - for standard input")
        ->required();
    restoreCommand->add_flag("--dry-run", restore.dryRun,
                             "read the meter and show what would change; write nothing");
    restoreCommand->add_flag("--yes", restore.yes, "write without asking (needed when not on a terminal)");
    restoreCommand->add_flag("--with-calibration", restore.calibration,
                             "also write the file's calibration (registers 23, 33) to another meter");

    // Accepted only to be refused: a password on the command line shows in every process list.
    for (CLI::App* command : {readCommand, pollCommand, serveCommand, watchCommand, writeCommand, scanCommand,
                              modeCommand, backupCommand, restoreCommand})
        command->add_option("--mqtt-password", passwordOnCommandLine)->group("");

    // Looks for a misspelt command before CLI11 does, so that the message can name it and list the
    // real ones. A first argument that starts with a dash, such as --version, is left to the
    // parser. An empty first argument counts as an unknown command.
    if (argc > 1 && argv[1][0] != '-') {
        const std::string command = argv[1];
        bool known = false;
        for (CLI::App* sub : {readCommand, pollCommand, serveCommand, watchCommand, writeCommand, scanCommand,
                              modeCommand, backupCommand, restoreCommand})
            known = known || sub->get_name() == command;
        if (!known)
            return usageError("unknown command '" + command +
                              "' (read, poll, serve, watch, write, scan, mode-switch, backup, restore)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0. app.exit()
        // prints their text; everything else is a real usage error.
        if (error.get_exit_code() == 0) return app.exit(error);
        return usageError(error.what());
    }
    // Goes by the option's presence, not its value, so an empty password is refused as well.
    // Without this loop the option would be accepted and have no effect.
    for (CLI::App* command : {readCommand, pollCommand, serveCommand, watchCommand, writeCommand, scanCommand,
                              modeCommand, backupCommand, restoreCommand})
        if (command->count("--mqtt-password") > 0)
            return usageError("--mqtt-password is not accepted: a password on the command line is visible to "
                              "every user; set KVNT_MQTT_PASSWORD or use --mqtt-password-file FILE");

    // scan presets a fixed wait of 100 ms, and with that in place --max-timeout would have nothing
    // to limit. Because --max-timeout excludes --timeout, the value cleared here can only be the
    // preset, not one the user typed.
    if (scanCommand->parsed() && scanCommand->count("--max-timeout") > 0) scanLine.fixedTimeoutMs.reset();
    // Asked for in so many words (as the service does), --reconnect waits for a port not there yet.
    poll.waitForPort = poll.reconnect && pollCommand->count("--reconnect") > 0;
    // Both halves are needed: --no-reconnect also raises the count but stores false, while with
    // neither spelling typed the count is 0 and a missing port is not waited for.
    watch.waitForPort = watch.reconnect && watchCommand->count("--reconnect") > 0;
    if (watchCommand->parsed() && !std::isfinite(watch.intervalSeconds))
        return usageError("--interval: not a number of seconds");
    if (pollCommand->parsed()) {
        if (const std::string problem = finishMqttOptions(pollMqtt, poll); !problem.empty())
            return usageError(problem);
        if (!std::isfinite(poll.intervalSeconds)) return usageError("--interval: not a number of seconds");
        // CSV lines and JSON objects mixed on one stream could be read by neither kind of
        // consumer.
        if (poll.json && poll.csvFile == "-")
            return usageError("--json and --csv - both write to standard output: give --csv a file");
        if (const std::string problem = finishPublishOptions(publishTexts, poll); !problem.empty()) // fleet
            return usageError(problem);
    }
    if (serveCommand->parsed()) {
        serve.poll.waitForPort = serve.poll.reconnect && serveCommand->count("--reconnect") > 0;
        if (!std::isfinite(serve.poll.intervalSeconds))
            return usageError("--interval: not a number of seconds");
        if (const std::string problem = finishMqttOptions(serveMqtt, serve.poll); !problem.empty())
            return usageError(problem);
        if (const std::string problem = finishPublishOptions(servePublish, serve.poll); !problem.empty())
            return usageError(problem);
        // The returned message can be ignored: a typed value has already passed the same function
        // as a check, and the default is a plain numeric address with a port.
        parseListenAddress(serveHttp, serve.web.host, serve.web.port);
        if (!serve.tokenFile.empty())
            if (const std::string problem = readTokenFile(serve.tokenFile, serve.web.token); !problem.empty())
                return usageError("--token-file: " + problem);
    }
    // Both at once is already refused by the parser through excludes(), so what is left to catch
    // is neither.
    if (writeCommand->parsed() && !write.value && write.scaled.empty())
        return usageError("write needs --value N (raw) or --scaled X (in the register's unit)");
    // Runs whether or not --ids was typed, because it is also what turns the default text into
    // addresses.
    if (scanCommand->parsed()) parseAddressList(scan.idsText, scan.ids);
    // These four commands talk to a single meter, yet their --id accepts a list: "1-3" parses to
    // three addresses and is refused here. No address at all passes, which leaves the choice to
    // the command's default.
    for (const auto& [command, line] : {std::pair{readCommand, &readLine},
                                        {writeCommand, &writeLine},
                                        {backupCommand, &backupLine},
                                        {restoreCommand, &restoreLine}})
        if (command->parsed() && line->ids.size() > 1)
            return usageError("--id: " + command->get_name() + " talks to one meter, and '" +
                              addressListText(line->ids) + "' names " + std::to_string(line->ids.size()) +
                              "; give one address (poll and watch take several)");
    // Goes through all nine sets and not just the chosen command's; the others still hold their
    // defaults. A name in which comNumber() finds no number is let through, while COM0 and COM256
    // are refused.
    for (LineOptions* line : {&readLine, &pollLine, &serveLine, &watchLine, &writeLine, &scanLine, &modeLine,
                              &backupLine, &restoreLine})
        if (const auto number = comNumber(line->port); number && (*number < 1 || *number > 255))
            return usageError("--port: " + line->port + " is not a port from COM1 to COM255");

    // QCoreApplication keeps a reference to the count, so it must be a variable that lives as long
    // as the application. A count of 1 shows Qt the program name alone and keeps it from
    // interpreting kvnt's own options.
    int fakeArgc = 1;
    QCoreApplication application(fakeArgc, argv);
    // Before this line Ctrl-C simply ends the process. From here on it sets a flag that the
    // waiting loops look at, so a command can close its port first; it must therefore come before
    // any command runs.
    installStopHandlers();
    if (readCommand->parsed()) return runRead(readLine, read);
    if (pollCommand->parsed()) return runPoll(pollLine, poll);
    if (watchCommand->parsed()) return runPoll(watchLine, watch);
    // Moved rather than copied, as `serve` is not used again after this.
    if (serveCommand->parsed()) return runServe(serveLine, std::move(serve));
    if (writeCommand->parsed()) return runWrite(writeLine, write);
    if (scanCommand->parsed()) return runScan(scanLine, scan);
    if (backupCommand->parsed()) return runBackup(backupLine, backup);
    if (restoreCommand->parsed()) return runRestore(restoreLine, restore);
    // No test is needed: a command is required, and the other eight have returned above.
    return runModeSwitch(modeLine);
}
