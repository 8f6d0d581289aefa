// A stand-in for a USB-serial driver's part of the serial flags, preloaded into a program that opens
// kvnt-sim's pseudo-terminal. A pty knows no TIOCGSERIAL or TIOCSSERIAL, so a program that asks for low
// latency is always refused there. With this library in LD_PRELOAD, those two calls on the device named
// by KVNT_SIM_DRIVER_PORT answer as FTDI's driver does, and a change of the low-latency flag goes to the
// simulator's control FIFO (KVNT_SIM_DRIVER_CONTROL) as "low-latency on" or "off": its adapter
// (--packets) then hands over on a 1 ms timer, as the real chip does once the driver has set it so.
// Every other call goes on to the C library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);

Ioctl nextIoctl() {
    static const Ioctl next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

bool isThePort(int fd) {
    const char* port = std::getenv("KVNT_SIM_DRIVER_PORT");
    struct stat opened {
    }, named{};
    return port && ::fstat(fd, &opened) == 0 && ::stat(port, &named) == 0 && S_ISCHR(opened.st_mode) &&
           opened.st_rdev == named.st_rdev;
}

// The flags live in the driver while the adapter is plugged in; here, while the program runs.
int g_flags = 0;

void tellAdapter(bool lowLatency) {
    const char* control = std::getenv("KVNT_SIM_DRIVER_CONTROL");
    if (!control) return;
    const int fd = ::open(control, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const char* line = lowLatency ? "low-latency on\n" : "low-latency off\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line, std::strlen(line));
    ::close(fd);
}

int serialInfo(unsigned long request, serial_struct* info) {
    if (!info) {
        errno = EFAULT;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *info = {};
        info->type = PORT_16550A;
        info->flags = g_flags;
        info->baud_base = 24'000'000; // FT232R's: 48 MHz over 2
        return 0;
    }
    const int was = g_flags;
    g_flags = info->flags & ASYNC_FLAGS;
    if ((was ^ g_flags) & ASYNC_LOW_LATENCY) tellAdapter((g_flags & ASYNC_LOW_LATENCY) != 0);
    return 0;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && isThePort(fd))
        return serialInfo(request, static_cast<serial_struct*>(argument));
    const Ioctl next = nextIoctl();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}
