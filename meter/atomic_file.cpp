/*
 * Replaces a file by writing a uniquely named neighbour, flushing it and moving it over the
 * target, and reads whole files up to a size limit. The writer returns the reason for a failure,
 * or an empty string on success, and removes its temporary file when a step after its creation
 * fails. The reader gives nothing on failure and puts the reason in its error argument.
 */
#include "meter/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvnt::meter {
namespace {

std::string systemError(int error) {
    return std::generic_category().message(error);
}

// The process id is part of the name: a forked child shares the generator's state with its parent.
std::string temporaryName(const std::filesystem::path& target) {
    // Seeded once per process; each call then draws fresh digits, so two writes to one target get
    // different names.
    static std::mt19937_64 random{std::random_device{}()};
#ifdef _WIN32
    const auto process = static_cast<unsigned long long>(_getpid());
#else
    const auto process = static_cast<unsigned long long>(::getpid());
#endif
    // The longest suffix is 1 + 20 + 1 + 12 + 4 = 38 characters and a terminator, so nothing is
    // cut off.
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%llu.%012llx.tmp", process,
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    // Appending to the whole target path keeps the temporary file in the target's folder, so the
    // later rename stays within one file system.
    return target.string() + suffix;
}

} // namespace

std::string writeFileAtomically(const std::string& path, std::string_view contents) {
    const std::filesystem::path target(path);
    std::string temporary = temporaryName(target);
#ifdef _WIN32
    // _O_EXCL refuses a name that already exists; _O_BINARY stops line feeds from being written as
    // CR LF.
    const int fd =
        ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return "cannot create " + temporary + ": " + systemError(errno);
    std::size_t done = 0;
    bool written = true;
    // _write returns an int, so each call is given at most 1 MiB. Empty contents skip the loop
    // with `written` still true and yield an empty file.
    while (written && done < contents.size()) {
        const int n = ::_write(fd, contents.data() + done,
                               unsigned(std::min<std::size_t>(contents.size() - done, 1u << 20)));
        written = n > 0;
        if (written) done += std::size_t(n);
    }
    written = written && ::_commit(fd) == 0;
    // Saved at once, because closing and removing the file may change errno.
    const int writeError = errno;
    ::_close(fd);
    if (!written) {
        std::remove(temporary.c_str());
        return "cannot write " + temporary + ": " + systemError(writeError);
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::remove(temporary.c_str());
        return "cannot replace " + path;
    }
    return {};
#else
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A name left by a writer that was killed: take another.
    for (int again = 0; fd < 0 && errno == EEXIST && again < 8; ++again) {
        // Only a name collision is retried; another error ends the loop and is reported below.
        temporary = temporaryName(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) return "cannot create " + temporary + ": " + systemError(errno);
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + temporary + ": " + systemError(error);
        }
        // A write may accept fewer bytes than offered; the next pass continues after them.
        done += std::size_t(n);
    }
    // Flushed before the rename: otherwise a crash can leave the new name on an empty file.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return "cannot flush " + temporary + ": " + systemError(error);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "cannot replace " + path + ": " + systemError(error);
    }
    // The rename itself lives in the folder: flush it too so it survives a power cut.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // The new contents are already in place here, so a folder that cannot be opened or flushed is
    // not reported as a failure.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
#endif
}

std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    // The last read usually falls short and fails, yet gcount() still counts its bytes. A file of
    // 5000 bytes gives 4096, then 904, then 0, which ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, std::size_t(in.gcount()));
        // Tested after each chunk, so an oversized file is given up at most one chunk past the
        // limit; exactly `maxBytes` is accepted.
        if (text.size() > maxBytes) {
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
    }
    // The loop ends the same way at the end of the file and on a read error; bad() tells them
    // apart.
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return text;
}

} // namespace kvnt::meter
