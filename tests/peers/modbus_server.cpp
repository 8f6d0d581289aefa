// kvnt-test-modbus-server: a meter nobody here wrote. Debian's libmodbus serves 35 holding registers
// at address 1 on our end of a new pseudo-terminal pair, so end-to-end tests can check the host
// against a Modbus implementation that shares nothing with ours.
//
//   kvnt-test-modbus-server [--register N=V]... [--tcp PORT]
//
// Prints the pty slave path as the first line of standard output, then "HOLD N=V" after every write
// that the server accepted. With --tcp it speaks Modbus TCP on 127.0.0.1:PORT instead (0: a free port),
// one connection at a time, answers unit id 1 only (as a gateway with one meter behind it), and prints
// "127.0.0.1:PORT" first. SIGTERM or SIGINT end it with exit code 0.
#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kRegisterCount = 35;
constexpr int kAddress = 1;

// libmodbus retries its select() on EINTR, so the only clean way out of a blocking receive is here.
void onStopSignal(int) {
    _exit(0);
}

bool parseNumber(std::string_view text, long low, long high, long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

int usage(const char* message) {
    std::fprintf(
        stderr,
        "kvnt-test-modbus-server: %s\nusage: kvnt-test-modbus-server [--register N=V]... [--tcp PORT]\n",
        message);
    return 2;
}

void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
}

// Answers one request; false when the connection or line is gone.
bool serve(modbus_t* ctx, modbus_mapping_t* map, bool tcp) {
    const int header = modbus_get_header_length(ctx);
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive(ctx, query);
    if (length <= 0) {
        // 0: a frame for another address; -1: a bad frame, the line hung up mid-frame, or (TCP) the
        // client closed the connection.
        if (length < 0 && (tcp || errno == EIO)) {
            if (!tcp) usleep(30'000);
            return !tcp;
        }
        return true;
    }
    // The unit id is the last byte of the TCP header; libmodbus answers any in TCP mode.
    if (tcp && query[header - 1] != kAddress) return true;
    if (modbus_reply(ctx, query, length, map) < 0) return true;
    const int function = query[header];
    if (function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        const int start = query[header + 1] << 8 | query[header + 2];
        const int count =
            function == MODBUS_FC_WRITE_SINGLE_REGISTER ? 1 : (query[header + 3] << 8 | query[header + 4]);
        for (int n = start; n < start + count && n < kRegisterCount; ++n)
            std::printf("HOLD %d=%u\n", n, unsigned(map->tab_registers[n]));
        std::fflush(stdout);
    }
    return true;
}

int serveTcp(long port, modbus_mapping_t* map) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", int(port));
    if (!ctx) {
        std::fprintf(stderr, "kvnt-test-modbus-server: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int listener = modbus_tcp_listen(ctx, 1);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (listener < 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        std::fprintf(stderr, "kvnt-test-modbus-server: cannot listen on port %ld: %s\n", port,
                     modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, kAddress);
    std::printf("127.0.0.1:%u\n", unsigned(ntohs(bound.sin_port)));
    std::fflush(stdout);
    int socket = listener;
    for (;;) {
        if (modbus_tcp_accept(ctx, &socket) < 0) continue;
        while (serve(ctx, map, true)) {
        }
        modbus_close(ctx); // the client's socket; the listener stays
    }
}

} // namespace

int main(int argc, char** argv) {
    long initial[kRegisterCount] = {};
    long tcpPort = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        if (arg == "--tcp" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0, 65535, tcpPort))
                return usage("option --tcp: want a port, 0 to 65535");
            continue;
        }
        if (arg == "--register" && i + 1 < argc)
            value = argv[++i];
        else if (arg.starts_with("--register="))
            value = arg.substr(11);
        else
            return usage(arg == "--register" ? "option --register needs N=V" : "unknown option");
        const auto eq = value.find('=');
        long index = 0, content = 0;
        if (eq == std::string_view::npos || !parseNumber(value.substr(0, eq), 0, kRegisterCount - 1, index) ||
            !parseNumber(value.substr(eq + 1), 0, 65535, content))
            return usage("option --register: want N=V, N from 0 to 34, V from 0 to 65535");
        initial[index] = content;
    }

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (tcpPort >= 0) {
        modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisterCount, 0);
        if (!map) return 1;
        for (int n = 0; n < kRegisterCount; ++n) map->tab_registers[n] = std::uint16_t(initial[n]);
        return serveTcp(tcpPort, map);
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
        std::perror("kvnt-test-modbus-server: pseudo-terminal");
        return 1;
    }
    const char* path = ptsname(master);
    if (const int slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); slave >= 0) {
        makeRaw(slave);
        ::close(slave);
    }

    // The device name is never opened: the server talks on the master descriptor given below.
    modbus_t* ctx = modbus_new_rtu(path, 9600, 'N', 8, 1);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisterCount, 0);
    if (!ctx || !map) {
        std::fprintf(stderr, "kvnt-test-modbus-server: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int n = 0; n < kRegisterCount; ++n) map->tab_registers[n] = std::uint16_t(initial[n]);
    modbus_set_slave(ctx, kAddress);
    modbus_set_socket(ctx, master);

    std::printf("%s\n", path);
    std::fflush(stdout);

    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        if (!(p.revents & POLLIN)) {
            // Nobody has the slave side open (the host disconnected): wait without spinning.
            usleep(30'000);
            continue;
        }
        serve(ctx, map, false);
    }
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}
