/*
 * Builds the register table as text and puts text on file descriptors. Rows pass through
 * tableRows, which sets their remarks in the chosen language and can append further registers, and
 * then through formatTable, which measures columns in terminal cells and joins them into lines.
 * The writing half rests on writeWhole: LineFile::writeLine calls it and takes back a line that
 * did not fit. Both leave the reason in `why` and in errno, so a caller must read errno before its
 * next system call.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "cli/master.h"
#include "common/text.h"
#include "protocol/register_names.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

std::string twoHex(std::uint8_t byte) {
    return "0x" + common::hexText(byte, 2);
}

// Cells on a terminal: wide (CJK) characters take two.
std::size_t screenWidth(const std::string& text) {
    // Set once, on the first call, for the whole process: mbrtowc and wcwidth go by LC_CTYPE, and
    // under the plain C locale Chinese text would be counted byte by byte.
    static const bool localeSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)localeSet;
    std::mbstate_t state{};
    std::size_t width = 0;
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, next, std::size_t(end - next), &state);
        // Zero is a NUL byte, and the error results (size_t)-1 and (size_t)-2 are larger than what
        // is left, so one test catches an invalid and a cut-off sequence.
        if (used == 0 || used > std::size_t(end - next)) {
            ++width; // not UTF-8: one cell a byte
            ++next;
            state = {};
            continue;
        }
        const int cells = ::wcwidth(wide);
        width += cells < 0 ? 1 : std::size_t(cells);
        next += used;
    }
    return width;
}

} // namespace

TableLanguage tableLanguage(const QLocale& system) {
    // The C and POSIX locales are the design's default, whatever LANGUAGE asks (as gettext has it).
    if (system.language() == QLocale::C) return TableLanguage::Designed;
    const QStringList languages = system.uiLanguages();
    switch (QLocale(languages.isEmpty() ? system.name() : languages.first()).language()) {
    case QLocale::Chinese:
    case QLocale::C:
    case QLocale::AnyLanguage:
        return TableLanguage::Designed;
    default:
        return TableLanguage::English;
    }
}

std::string shownRemark(const std::string& remark, TableLanguage language) {
    if (language == TableLanguage::Designed) return remark;
    const int n = protocol::registerOfRemark(remark);
    return n < 0 ? remark : std::string(protocol::registerName(n).englishRemark);
}

std::vector<TextRow> tableRows(const protocol::Rows& rows, std::span<const std::uint16_t> registers,
                               const protocol::Catalogue& catalogue, bool all, TableLanguage language) {
    std::vector<TextRow> table(rows.begin(), rows.end());
    for (TextRow& row : table) row[4] = shownRemark(row[4], language);
    if (!all) return table;
    for (std::size_t n = protocol::kShownRegisters; n < registers.size() && n < catalogue.remarks.size();
         ++n) {
        const std::uint16_t raw = registers[n];
        std::string decimal = common::decimalText(raw);
        // Five digits hold the largest value, 65535; 42 becomes 00042. The size test keeps the
        // unsigned subtraction from wrapping.
        decimal.insert(0, decimal.size() < 5 ? 5 - decimal.size() : 0, '0');
        table.push_back({decimal, "", twoHex(std::uint8_t(raw >> 8)) + " " + twoHex(std::uint8_t(raw & 0xFF)),
                         "0x" + common::hexText(std::uint32_t(n), 4),
                         shownRemark(catalogue.remarks[n], language)});
    }
    return table;
}

std::string formatTable(const std::vector<TextRow>& rows, bool aligned, TableLanguage language) {
    std::vector<TextRow> lines;
    lines.push_back({});
    const auto& headers =
        language == TableLanguage::English ? protocol::kEnglishColumnHeaders : protocol::kColumnHeaders;
    for (int c = 0; c < protocol::kColumns; ++c) lines[0][std::size_t(c)] = headers[std::size_t(c)];
    lines.insert(lines.end(), rows.begin(), rows.end());
    std::array<std::size_t, protocol::kColumns> widths{};
    for (const auto& line : lines)
        for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], screenWidth(line[c]));
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            // The last column gets no padding or tab. When aligned, the others are filled to the
            // widest cell plus two: a 4-cell text in a 6-cell column is followed by 4 spaces.
            if (c + 1 == line.size()) break;
            if (aligned)
                text.append(widths[c] - screenWidth(line[c]) + 2, ' ');
            else
                text += '\t';
        }
        text += '\n';
    }
    return text;
}

bool writeWhole(int fd, std::string_view text, std::string& why) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            // A reader that stopped reading must not make the program deaf to a stop.
            if (!stopRequested()) continue;
            why = "stopped";
            return false;
        }
        // Saved before strerror, which may change errno. A write of 0 bytes sets no errno, so EIO
        // takes its place and the loop ends instead of spinning.
        const int error = n < 0 ? errno : EIO;
        why = n < 0 ? std::strerror(error) : "nothing was written";
        errno = error;
        return false;
    }
    return true;
}

LineFile::~LineFile() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
}

bool LineFile::open(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // The old descriptor is closed after the new open has succeeded, so a failed open leaves the
    // object writing where it did.
    if (m_owned && m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_owned = true;
    return true;
}

void LineFile::adopt(int fd) {
    if (m_owned && m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_owned = false;
}

bool LineFile::empty() const {
    struct stat info {};
    return ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0;
}

bool LineFile::onTerminal() const {
    return ::isatty(m_fd) == 1;
}

bool LineFile::writeLine(std::string_view line, std::string& why) {
    struct stat info {};
    const bool regular = ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
    // Appends land at the end; standard output redirected with > may sit anywhere before it.
    const off_t before = regular ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
    if (writeWhole(m_fd, line, why)) return true;
    const int error = errno; // the caller's to read, past the cleanup
    if (regular && before >= 0) {
        // In append mode the line began at the old size, otherwise at the old offset. If 15 bytes
        // of a 40-byte line fit behind 100, the file is cut from 115 back to 100. The offset moves
        // back too: without append mode, the next write from 115 would leave a gap of zero bytes.
        const off_t end = (::fcntl(m_fd, F_GETFL) & O_APPEND) ? info.st_size : before;
        if (::ftruncate(m_fd, end) == 0) ::lseek(m_fd, end, SEEK_SET);
    }
    errno = error;
    return false;
}

} // namespace kvnt::cli
