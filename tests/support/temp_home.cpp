// Linked into every test executable: before main, HOME and XDG_CONFIG_HOME point to a folder of this
// process's own, so no test reads or writes the user's saved selections, history or settings. The real
// ones stay in KVNT_REAL_HOME and KVNT_REAL_CONFIG_HOME for the test that proves them untouched.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class TemporaryHome {
public:
    TemporaryHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvnt-test-home.XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        m_owner = getpid();
        keepReal("HOME", "KVNT_REAL_HOME");
        keepReal("XDG_CONFIG_HOME", "KVNT_REAL_CONFIG_HOME");
        const std::string config = m_folder + "/.config";
        std::filesystem::create_directory(config);
        setenv("HOME", m_folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~TemporaryHome() {
        // A forked child that exits leaves the folder to its parent.
        if (m_folder.empty() || getpid() != m_owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

private:
    // A test executable run by another one (a child of the suite) keeps the first real value.
    static void keepReal(const char* name, const char* keptName) {
        if (std::getenv(keptName)) return;
        const char* value = std::getenv(name);
        setenv(keptName, value ? value : "", 1);
    }

    std::string m_folder;
    pid_t m_owner = 0;
};

const TemporaryHome temporaryHome;

} // namespace
