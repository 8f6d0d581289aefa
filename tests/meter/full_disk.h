#pragma once

#include <signal.h>
#include <sys/resource.h>

// While one stands, every write into a file fails as on a full disk (the system says "File too large"
// rather than "No space left", which the writers cannot tell apart): the soft file size limit is 0.
class FullDisk {
public:
    FullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        rlimit none = m_before;
        none.rlim_cur = 0;
        m_held = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
        m_signal = ::signal(SIGXFSZ, SIG_IGN); // else the first refused write ends the test
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::signal(SIGXFSZ, m_signal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool held() const { return m_held; }

private:
    rlimit m_before{};
    bool m_held = false;
    sighandler_t m_signal = SIG_DFL;
};
