#pragma once

#include <QLocale>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/rows.h"
#include "record/reply_text.h"
#include "record/time_stamp.h"

namespace kvnt::cli {

using TextRow = std::array<std::string, protocol::kColumns>;

// The table's language, as the window's 跟随系统 picks it: the design's Chinese for zh_* and the C/POSIX
// locale, English for every other language.
enum class TableLanguage { Designed, English };
TableLanguage tableLanguage(const QLocale& system = QLocale::system());
// A catalogue remark in the table's language: the window's English remark, or the remark as it is.
std::string shownRemark(const std::string& remark, TableLanguage language);

// The twelve rows as the window shows them, then with `all` registers 12 to 34: raw value, bytes,
// address and remark, and no scaled value. The remarks in `language`.
std::vector<TextRow> tableRows(const protocol::Rows& rows, std::span<const std::uint16_t> registers,
                               const protocol::Catalogue& catalogue, bool all,
                               TableLanguage language = TableLanguage::Designed);

// Columns padded to their widths on screen (a CJK character takes two cells) when `aligned`,
// otherwise separated by tabs, for scripts. The header line comes first, in `language`.
std::string formatTable(const std::vector<TextRow>& rows, bool aligned,
                        TableLanguage language = TableLanguage::Designed);

// Writes all of `text` to `fd`, again for the rest after a partial write; false with the system's
// reason (disk full, broken pipe, device gone) in `why` and errno, or when a stop is asked for while
// the write waits (a reader that stopped reading).
bool writeWhole(int fd, std::string_view text, std::string& why);

// A file that only ever holds whole lines: each line goes out in one write(), and a line cut short
// (a full disk) is cut back off, so the file ends with the last line that fitted.
class LineFile {
public:
    LineFile() = default;
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Opened to append, created 0644 when missing; false with the system's reason.
    bool open(const std::string& path, std::string& why);
    // An open descriptor it does not own (standard output); lines are cut back only in a regular file.
    void adopt(int fd);
    bool isOpen() const { return m_fd >= 0; }
    bool empty() const; // nothing in it yet: a new file, or a terminal or pipe
    bool onTerminal() const;
    bool writeLine(std::string_view line, std::string& why);

private:
    int m_fd = -1;
    bool m_owned = false;
};

// The records are the shared ones, so that a recording from the window gives the same bytes.
using record::csvField;
using record::csvHeader;
using record::csvLine;
using record::isoTimeNow;
using record::jsonString;
using record::plainNumber;
using record::replyJson;

} // namespace kvnt::cli
