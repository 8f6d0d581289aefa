/*
 * Turns the command line into an Options value or a one-line error text, and holds the help text.
 * parseOptions walks argv once from left to right; small closures inside it fetch an option's
 * value, check a number's range or refuse a value on a flag, and each branch then stores its
 * result in the Options being built. The first bad argument ends the parse with nullopt, so the
 * caller gets no half-filled Options. Rules that involve several options are checked after the
 * loop, which makes them independent of the order on the command line.
 */
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace kvnt::sim {

namespace {

// Accepts a whole decimal number and nothing around it, from low to high with both ends included.
// Every numeric option and each part of an address list passes through here, so the casts to int
// made by the callers cannot lose anything as long as their bounds fit an int.
std::optional<long> number(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // as well: "12x" gives 12 with the end at "x" and is refused. An empty text or a number too
    // large for long comes back as an error code, and a leading space or plus sign is not accepted
    // either.
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// "1", "1,3,7", "1-5", "0,10-12": each address once, from 0 to 50, in the order given.
std::optional<std::vector<int>> addressList(std::string_view text) {
    // The order of this list matters: Options keeps one meter per entry in the same order.
    std::vector<int> list;
    for (;;) {
        const auto comma = text.find(',');
        // With no comma, find gives npos and substr takes all that is left, so the last or sole
        // part needs no case of its own.
        const std::string_view part = text.substr(0, comma);
        // The search starts at the second character so that a leading minus is not taken for a
        // range dash: "-3" goes to number() whole and is refused there as below 0, while "1-5"
        // splits at position 1.
        const auto dash = part.find('-', 1);
        const auto first = number(part.substr(0, dash), 0, 50);
        // A single address is treated as a range of one, with last equal to first. "4-" has a dash
        // but an empty second half, which number() refuses.
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1), 0, 50);
        // A range running backwards, such as "5-1", is refused rather than swapped or taken as
        // empty; "3-3" is fine and gives one address.
        if (!first || !last || *last < *first) return std::nullopt;
        for (long a = *first; a <= *last; ++a) {
            // One duplicate refuses the whole list: "1-3,2" adds 1, 2 and 3, then fails on the
            // second 2. With at most 51 different addresses possible, the linear search stays
            // cheap.
            if (std::ranges::find(list, int(a)) != list.end()) return std::nullopt;
            list.push_back(int(a));
        }
        // Leaving the loop here, after the part has been stored, means a trailing comma is not
        // overlooked: "1," goes round once more with an empty text, and number() refuses that.
        if (comma == std::string_view::npos) return list;
        text = text.substr(comma + 1);
    }
}

// Pairs the word given to --fault with the bit it sets in Options::faults.
struct FaultName {
    const char* name;
    Fault fault;
};
// The error text for an unknown fault and the help text repeat these names by hand, so a new entry
// has to be added in both places too.
constexpr FaultName kFaultNames[] = {
    {"bad-crc", Fault::BadCrc},
    {"truncate", Fault::Truncate},
    {"stray-byte", Fault::StrayByte},
    {"silent", Fault::Silent},
    {"odd-count", Fault::OddCount},
    {"wrong-count", Fault::WrongCount},
    {"exception-02", Fault::Exception02},
    {"exception-03", Fault::Exception03},
    {"other-address-first", Fault::OtherAddressFirst},
};

} // namespace

// Starts from the defaults in Options and overwrites them as options turn up. A single-valued
// option given twice keeps its last value, while the list options and --fault accumulate. `error`
// is written only on the paths that return nullopt, so on success it still holds whatever the
// caller had in it.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    // Zero is both the default of lateMs and a value the user may ask for, so the number alone
    // cannot tell whether --late-ms was given. The check after the loop needs to know.
    bool lateMsGiven = false;
    // Index 0 is the program's own name. takeValue may move i forward inside the body, so the loop
    // does not advance by exactly one argument each time.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        // Splits "--name=value" at the first equals sign and leaves later ones in the value:
        // "--register=3=100" becomes the name "--register" and the value "3=100". Arguments that
        // don't start with two dashes are left whole.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const std::string name(arg);
        // Supplies the value from after the equals sign if there was one, otherwise consumes the
        // next argument by advancing i. That argument is taken whatever it looks like, so "--log
        // --echo" names a log file "--echo" and does not switch echo on. "--com=" counts as having
        // a value, an empty one, and does not reach for the next argument.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Sets `error` in both ways it can fail, through takeValue for a missing value or here for
        // a bad one, so that a branch using it has nothing to do but return nullopt.
        auto integer = [&](long low, long high) -> std::optional<long> {
            if (!takeValue()) return std::nullopt;
            auto n = number(value, low, high);
            if (!n)
                error = "option " + name + ": '" + std::string(value) + "' is not a whole number from " +
                        std::to_string(low) + " to " + std::to_string(high);
            return n;
        };
        // Refuses "--echo=1" and also "--echo=", because hasValue records the equals sign and not
        // whether anything followed it.
        auto flag = [&]() -> bool {
            if (hasValue) error = "option " + name + " takes no value";
            return !hasValue;
        };

        if (name == "--help" || name == "-h") {
            if (!flag()) return std::nullopt;
            // Parsing goes on after this, so a bad option later on the line still ends in an error
            // even though help was asked for.
            options.help = true;
        } else if (name == "--frozen") {
            if (!flag()) return std::nullopt;
            options.frozen = true;
        } else if (name == "--echo") {
            if (!flag()) return std::nullopt;
            options.echo = true;
        } else if (name == "--device" || name == "--config-dir" || name == "--log" || name == "--replay" ||
                   name == "--control") {
            if (!takeValue()) return std::nullopt;
            // An empty string in these fields means that the option was not given, so "--log="
            // would otherwise be accepted and then have no effect.
            if (value.empty()) {
                error = "option " + name + " needs a non-empty value";
                return std::nullopt;
            }
            (name == "--device"    ? options.device
             : name == "--log"     ? options.logFile
             : name == "--replay"  ? options.replayFile
             : name == "--control" ? options.controlPath
                                   : options.configDir) = std::string(value);
        } else if (name == "--com") {
            const auto n = integer(1, 255);
            if (!n) return std::nullopt;
            options.com = int(*n);
        } else if (name == "--address") {
            if (!takeValue()) return std::nullopt;
            const auto list = addressList(value);
            if (!list) {
                error = "option --address: '" + std::string(value) +
                        "' is not a list of different addresses from 0 to 50 (1, 1,3,7 or 1-5)";
                return std::nullopt;
            }
            // Replaces the list as a whole, both the default of address 1 and anything from an
            // earlier --address; two such options do not add up.
            options.addresses = *list;
        } else if (name == "--baud") {
            // Zero has to stay inside the range because it is the setting for running as fast as
            // possible, not a missing value.
            const auto n = integer(0, 4'000'000);
            if (!n) return std::nullopt;
            options.baud = *n;
        } else if (name == "--reply-delay") {
            const auto n = integer(0, 60'000);
            if (!n) return std::nullopt;
            options.replyDelayMs = int(*n);
        } else if (name == "--reply-delay-after") {
            if (!takeValue()) return std::nullopt;
            // Both halves are required: without a colon, `after` and `delay` stay empty and the
            // shared error below reports it. "10:200" becomes the pair 10 and 200, which applies
            // from request 11 on.
            const auto colon = value.find(':');
            const auto after = colon == std::string_view::npos
                                   ? std::nullopt
                                   : number(value.substr(0, colon), 0, 1'000'000'000);
            const auto delay =
                colon == std::string_view::npos ? std::nullopt : number(value.substr(colon + 1), 0, 60'000);
            if (!after || !delay) {
                error = "option --reply-delay-after: '" + std::string(value) +
                        "' is not K:MS with a request count K from 0 to 1000000000 and MS from 0 to 60000";
                return std::nullopt;
            }
            // Pairs are kept in the order given, neither sorted nor merged, so whoever reads them
            // must not expect the largest K to come last.
            options.replyDelayAfter.emplace_back(*after, int(*delay));
        } else if (name == "--packets") {
            if (!takeValue()) return std::nullopt;
            const auto colon = value.find(':');
            // Without a colon this substr covers the whole value, so "16" means 16 ms with the
            // default size.
            const auto every = number(value.substr(0, colon), 1, 1000);
            // The 62 repeats the default of packetSize in Options and has to change with it. It is
            // stored even when no size is given, so "--packets 16" after "--packets 8:100" puts
            // the size back to 62. "16:" has a colon but nothing behind it and is refused.
            const auto size = colon == std::string_view::npos ? std::optional<long>(62)
                                                              : number(value.substr(colon + 1), 1, 4096);
            if (!every || !size) {
                error = "option --packets: '" + std::string(value) +
                        "' is not MS or MS:SIZE with MS from 1 to 1000 and SIZE from 1 to 4096";
                return std::nullopt;
            }
            options.packetMs = int(*every);
            options.packetSize = int(*size);
        } else if (name == "--late-every") {
            // Starts at 1 because 0 in lateEvery means the feature is off; the checks after the
            // loop rely on a value above 0 to tell that the option was given.
            const auto n = integer(1, 1'000'000);
            if (!n) return std::nullopt;
            options.lateEvery = int(*n);
        } else if (name == "--late-ms") {
            const auto n = integer(0, 60'000);
            if (!n) return std::nullopt;
            options.lateMs = int(*n);
            // Recorded even for "--late-ms 0", which is a valid request for a late reply with no
            // extra wait.
            lateMsGiven = true;
        } else if (name == "--stamp") {
            // Register 0 is left out because it holds the meter's address; 34 is the last index,
            // one less than kRegisterCount.
            const auto n = integer(1, 34);
            if (!n) return std::nullopt;
            options.stampRegister = int(*n);
        } else if (name == "--register") {
            if (!takeValue()) return std::nullopt;
            // Works on the value alone, so "--register 3=100" and "--register=3=100" both arrive
            // here as "3=100". A missing equals sign leaves `index` and `content` empty.
            const auto eq = value.find('=');
            const auto index =
                eq == std::string_view::npos ? std::nullopt : number(value.substr(0, eq), 0, 34);
            const auto content =
                eq == std::string_view::npos ? std::nullopt : number(value.substr(eq + 1), 0, 65535);
            if (!index || !content) {
                error = "option --register: '" + std::string(value) +
                        "' is not N=V with a register N from 0 to 34 and a value V from 0 to 65535";
                return std::nullopt;
            }
            // The general limit of 65535 is too wide for the address register: "0=51" passes the
            // checks above and has to be stopped here, with a message of its own. The bound of 50
            // matches the one in addressList.
            if (*index == 0 && *content > 50) {
                error = "option --register: register 0 is the address, from 0 to 50";
                return std::nullopt;
            }
            // The casts lose nothing, since number() has already held the index to 34 and the
            // content to 65535. Repeated registers are all kept, in the order given.
            options.registers.emplace_back(int(*index), std::uint16_t(*content));
        } else if (name == "--refuse-write") {
            // Unlike --stamp this allows register 0, so a change of address can be refused as
            // well.
            const auto n = integer(0, 34);
            if (!n) return std::nullopt;
            options.refusedWrites.push_back(int(*n));
        } else if (name == "--drop-every") {
            const auto n = integer(1, 1'000'000);
            if (!n) return std::nullopt;
            options.dropEvery = int(*n);
        } else if (name == "--fault") {
            if (!takeValue()) return std::nullopt;
            bool known = false;
            for (const auto& f : kFaultNames)
                if (value == f.name) {
                    // Faults are single bits, so several options combine and a repeated one
                    // changes nothing: bad-crc with silent gives 1 | 8 = 9.
                    options.faults |= unsigned(f.fault);
                    known = true;
                }
            // Matching is exact, including case, and an unknown word is an error rather than
            // ignored, so a misspelt fault cannot pass for a run without faults.
            if (!known) {
                error = "option --fault: unknown fault '" + std::string(value) +
                        "' (bad-crc, truncate, stray-byte, silent, odd-count, wrong-count, exception-02, "
                        "exception-03, other-address-first)";
                return std::nullopt;
            }
        } else if (name == "--fault-every") {
            const auto n = integer(1, 1'000'000);
            if (!n) return std::nullopt;
            options.faultEvery = int(*n);
        } else if (name == "--stray-bytes") {
            const auto n = integer(1, 256);
            if (!n) return std::nullopt;
            options.strayBytes = int(*n);
        } else if (name == "--close-after") {
            const auto n = integer(1, 1'000'000);
            if (!n) return std::nullopt;
            options.closeAfter = int(*n);
        } else if (name == "--truncate-to") {
            // Zero is a real setting here, keeping no bytes at all. truncateTo is therefore an
            // optional: an empty one, not 0, stands for the default.
            const auto n = integer(0, 255);
            if (!n) return std::nullopt;
            options.truncateTo = int(*n);
        } else {
            // A leading dash decides which message fits: "-x" is reported as an unknown option,
            // "foo" as an unexpected argument. No positional arguments are accepted.
            error = arg.starts_with("-") ? "unknown option " + name : "unexpected argument " + name;
            return std::nullopt;
        }
    }
    // Done after the loop so that --replay is refused with these options whichever comes first.
    // Each test relies on the default meaning "not given": no fault bits, a count of 0, an empty
    // optional or an empty list.
    if (!options.replayFile.empty() &&
        (options.faults != 0 || options.dropEvery > 0 || options.lateEvery > 0 || options.stampRegister ||
         !options.refusedWrites.empty())) {
        error = "option --replay sends the recorded replies as they are: it does not combine with --fault, "
                "--drop-every, --late-every, --stamp or --refuse-write";
        return std::nullopt;
    }
    // Compares two yes-or-no answers, so it fails when exactly one of the pair was given.
    // "--late-every 3 --late-ms 0" passes, which a test of lateMs against 0 would have turned
    // away.
    if ((options.lateEvery > 0) != lateMsGiven) {
        error = "options --late-every and --late-ms go together";
        return std::nullopt;
    }
    // A request for help comes back as an ordinary success, so the caller has to look at
    // options.help itself.
    return options;
}

// Returns a string literal, which lives as long as the program and must not be freed. Its ranges
// and defaults are typed by hand: when a bound in parseOptions or a default in Options changes,
// this text has to follow.
const char* helpText() {
    // The delimiter word is needed because the text itself contains a closing parenthesis followed
    // by a quote, in the mktemp example, which would end a plain raw string there.
    return R"help(usage: kvnt-sim [options]

A simulated DC meter (battery monitor): a Modbus RTU slave with 35 holding registers.
It opens a new pseudo-terminal pair and prints the slave device path as the first line of
standard output (or the --device path). It keeps running when the other side closes the line
and answers again once it is reopened. SIGTERM, SIGINT or SIGHUP end it with exit code 0.

Line:
  --device PATH        use this serial device instead of a new pseudo-terminal
  --config-dir DIR     also set COM<n>=<device> in [Ports] of DIR/KVNT_B2/kvnt-host.conf,
                       keeping every other byte of that file; when the simulator ends (SIGINT,
                       SIGTERM, SIGHUP, --close-after) the previous COM<n> line is put back
                       exactly, or its own removed (with a section, file or folders it
                       created). A line someone else changed meanwhile is left alone. Only
                       SIGKILL leaves its line behind. Try it with a temporary folder:
                       kvnt-sim --config-dir "$(mktemp -d)"
  --com N              the COM number for --config-dir (1 to 255, default 1)
  --baud B             bits per second: every sent byte takes 10/B s, and a frame ends at a
                       silence of 3.5 characters (at least 1.75 ms); default 9600.
                       0: as fast as possible; a request ends at its known length
                       (8 bytes for functions 03 and 06) or after 2 ms of silence
  --reply-delay MS     turnaround between a request's end and the reply (default 0)
  --reply-delay-after K:MS
                       from request K+1 on, the turnaround is MS instead; repeatable, the
                       largest K passed wins (requests are counted as for --stamp)
  Requests are answered one at a time, in the order they came, as a simple meter reads them
  from its line: a request that arrives while an earlier reply is still pending (a late one,
  say) waits, and its reply starts no sooner than the turnaround after the earlier reply's
  last byte. Nothing is dropped or answered out of turn.
  --echo               send every received byte straight back as it arrives, before any
                       reply: the local echo of a two-wire RS-485 adapter without echo
                       suppression (the log shows the frames, not the echo)
  --packets MS[:SIZE]  deliver what the meter sends (its echo too) in packets, as a USB-RS485
                       adapter with a latency timer does: a packet goes to the other side as
                       soon as SIZE bytes (1 to 4096, default 62) have come off the line,
                       otherwise when the timer of MS ms (1 to 1000) runs out; the timer
                       starts again after each packet, and with the first byte into an idle
                       adapter. The line itself stays paced at --baud. Try --packets 16 for
                       an adapter at its factory 16 ms latency timer

Meter:
  --address LIST       its Modbus address, 0 to 50 (default 1); a write to register 0 changes it.
                       Several meters on one line: a list and ranges, 1,3,7 or 1-5 or 0,10-12.
                       Each is a meter of its own with its own registers; after the first,
                       each battery is a little apart (2 Ah less charge, so a little lower
                       voltage, and another point on the current's curve). --register and
                       --refuse-write apply to all. When a write leaves two with one address,
                       the first in the list answers.
  --frozen             keep every value constant (otherwise voltage, current, temperature,
                       power, remaining Ah, consumed Wh and percent move like a battery's;
                       measured registers are recomputed once a second)
  --register N=V       initial value of register N (0 to 34), V from 0 to 65535; repeatable
  --refuse-write N     answer every write (function 06) to register N (0 to 34) with
                       exception 03 and store nothing; repeatable
  Function 03 reads any start and count inside registers 0 to 34 (else exception 02);
  function 06 stores a value up to the register's write limit (else exception 03) and echoes
  the request; other functions get exception 01. Only frames for its own address with a
  correct CRC are answered. "QRMZ" is logged as the mode switch and not answered.

Control (for tests):
  --control PATH       make a FIFO at PATH (it must not exist; removed at the end) and take one
                       command a line from it while running:
                         set N=V   register N (0 to 34) of every meter holds V (0 to 65535) from
                                   now on; measured registers move on from it unless --frozen
                         silent    answer nothing from now on, as a meter switched off
                         answer    answer again
                         low-latency on|off
                                   the adapter of --packets hands over on a 1 ms timer, as a
                                   USB driver sets it for the serial low-latency flag, or on
                                   its own MS again (the stand-in driver libkvnt-sim-driver.so
                                   sends these when a program sets or clears that flag)

Faults (for tests; they combine):
  --late-every N       answer every Nth read request (function 03) late: its reply starts
  --late-ms MS         MS ms after the request's end instead of the turnaround (both needed)
  --stamp REG          a read reply carries the request's number, modulo 65536, in register
                       REG (1 to 34) when the read covers it: requests are counted from 1,
                       every frame with a correct CRC for one of its addresses (reads, writes,
                       refused ones alike), so a test can tell which request a reply answers
  --drop-every N       send no reply to every Nth request
  --fault KIND         repeatable; KIND is one of
                         bad-crc             the reply's CRC is wrong
                         truncate            only the first --truncate-to bytes are sent
                         stray-byte          --stray-bytes bytes FF, a silence, then the reply
                         silent              no reply
                         odd-count           read reply with byte count 2*count-1 (valid CRC)
                         wrong-count         read reply with byte count 2*count-2 (valid CRC)
                         exception-02        exception 02 instead of the reply (nothing written)
                         exception-03        exception 03 instead of the reply (nothing written)
                         other-address-first a valid reply from another address, a silence,
                                             then the right reply
  --fault-every N      apply the faults to every Nth reply only (default 1: every reply)
  --stray-bytes N      how many stray bytes (1 to 256, default 1)
  --truncate-to N      bytes kept by truncate (default: all but the last)
  --close-after N      close the line after N replies have been sent, then exit 0

Replay:
  --replay FILE        answer each request received, whatever it is, with the replies recorded
                       after the next request of FILE, a frame trace as kvnt --trace writes it:
                         HH:MM:SS.mmm TX 01 03 00 00 00 23 04 13
                         HH:MM:SS.mmm RX 01 03 46 ... (bad CRC)
                       (or an ISO date-time instead of HH:MM:SS.mmm; other lines are skipped).
                       Every RX frame up to the next TX is sent byte for byte as recorded,
                       whatever its note says ((bad CRC), (echo), (stray, dropped), ...): the
                       first after the turnaround, each further one after a silence that ends
                       a frame. A TX with no RX after it gets no answer, and so does every
                       request after the recording's end. The log notes a request that
                       differs from the one recorded ("not as recorded"). --address,
                       --register and --frozen have no effect; --echo, --reply-delay, --baud
                       and --close-after do; --fault, --drop-every, --late-every, --stamp and
                       --refuse-write are refused with it.

Log:
  --log FILE           one line per frame, flushed per line:
                         HH:MM:SS.mmm RX 01 03 00 00 00 23 04 13
                         HH:MM:SS.mmm TX 01 03 46 ...
                         HH:MM:SS.mmm RX 51 52 4D 5A QRMZ
                         HH:MM:SS.mmm RX 02 03 00 00 00 23 04 20 ignored
                       (ignored: wrong CRC, another address, or too short), and
                         HH:MM:SS.mmm COLLISION
                       once per reply when the other side sends while that reply is still
                       going out (or, with --packets, still held in the adapter). A frame the other
                       side sent right before closing the line is taken in (a write is
                       stored) but gets no answer, and is logged
                       with "(line closed)": "RX 51 52 4D 5A QRMZ (line closed)",
                       "RX 01 03 00 00 00 23 04 13 unanswered (line closed)"

Bad options: a message on standard error and exit code 2.
)help";
}

} // namespace kvnt::sim
