// Arbitrary text as a settings backup file: the parser either refuses it with a reason or gives a
// backup that holds every setting once, within its limit, that writes out and reads back the same, and
// whose restore plan never writes what it must keep.
//
// An input that starts with a 0 byte is a file built from the bytes after it, judged by a plain model of
// what a whole file is:
//   address, flags (1: leave setting k out, 2: give setting k twice, 4: add register r), k, r,
//   then two bytes (high, low) of each setting's raw value, in register order; missing bytes are 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "meter/backup.h"
#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "tests/fuzz/fuzz_checks.h"

namespace {

using namespace kvnt;
using fuzz::check;
using fuzz::checkEscaped;

std::vector<int> settingRegisters() {
    std::vector<int> settings;
    for (int n = 0; n < meter::kRegisterCount; ++n)
        if (meter::isSetting(n)) settings.push_back(n);
    return settings;
}

const protocol::Catalogue& storedCatalogue();

// The file the bytes describe, and whether a reader should take it: an address from 0 to 247, and each
// setting once, within its limit, and nothing else.
std::string builtFile(const std::uint8_t* data, std::size_t size, bool& whole) {
    const auto at = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0u; };
    static const std::vector<int> settings = settingRegisters();
    const unsigned address = at(0), flags = at(1);
    const int chosen = settings[at(2) % settings.size()];
    std::vector<std::pair<int, unsigned>> entries;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const int n = settings[i];
        const unsigned raw = at(4 + 2 * i) << 8 | at(5 + 2 * i);
        if (!((flags & 1) && n == chosen)) entries.emplace_back(n, raw);
        if ((flags & 2) && n == chosen) entries.emplace_back(n, raw);
    }
    if (flags & 4) entries.emplace_back(int(at(3) % 40), 0u);

    std::map<int, int> seen;
    whole = address <= 247;
    for (const auto& [n, raw] : entries) {
        const bool setting = std::find(settings.begin(), settings.end(), n) != settings.end();
        whole = whole && setting && ++seen[n] == 1 &&
                raw <= unsigned(common::textToInt(storedCatalogue().maxLimits[std::size_t(n)]));
    }
    whole = whole && seen.size() == settings.size();

    std::string text =
        "{\"format\": \"kvnt-meter-settings\", \"version\": 1, \"address\": " + std::to_string(address) +
        ", \"time\": \"t\", \"registers\": [";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (i ? ", " : "") + std::string("{\"register\": ") + std::to_string(entries[i].first) +
                ", \"raw\": " + std::to_string(entries[i].second) + "}";
    return text + "]}";
}

const protocol::Catalogue& storedCatalogue() {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    return catalogue;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const protocol::Catalogue& catalogue = storedCatalogue();
    std::string built;
    bool whole = false;
    const bool modelled = size > 0 && data[0] == 0;
    if (modelled) built = builtFile(data + 1, size - 1, whole);
    const std::string_view text =
        modelled ? std::string_view(built) : std::string_view(reinterpret_cast<const char*>(data), size);
    const meter::ParsedBackup parsed = meter::parseBackup(text, catalogue);
    if (modelled) check(parsed.backup.has_value() == whole);
    check(parsed.backup.has_value() == (parsed.fault == meter::FileFault::None));
    checkEscaped(parsed.detail);
    if (!parsed.backup) {
        check(!parsed.detail.empty());
        return 0;
    }
    const meter::Backup& backup = *parsed.backup;
    check(backup.version >= 1 && backup.version <= meter::kBackupVersion);
    check(backup.address <= 247);
    std::size_t settings = 0;
    for (int n = 0; n < meter::kRegisterCount; ++n) {
        const auto it = backup.settings.find(n);
        check((it != backup.settings.end()) == meter::isSetting(n));
        if (it == backup.settings.end()) continue;
        ++settings;
        check(it->second <= common::textToInt(catalogue.maxLimits[std::size_t(n)]));
    }
    check(backup.settings.size() == settings);
    checkEscaped(backup.time);

    const meter::ParsedBackup again = meter::parseBackup(meter::backupJson(backup, catalogue), catalogue);
    check(again.backup.has_value());
    check(again.backup->settings == backup.settings);
    check(again.backup->address == backup.address && again.backup->time == backup.time);

    // Against a meter holding zeros at another address: nothing kept is ever written.
    const meter::Registers target{};
    const std::uint8_t otherAddress = backup.address == 1 ? 2 : 1;
    const meter::RestorePlan plan =
        meter::planRestore(backup, target, otherAddress, meter::Calibration::Keep);
    check(plan.entries.size() == backup.settings.size());
    for (const meter::PlanEntry& e : plan.entries) {
        if (e.action != meter::PlanEntry::Action::Write) continue;
        check(e.current != e.wanted);
        check(!meter::isCalibration(e.address) && e.address != meter::reg::kAddress);
        check(e.address != meter::reg::kOutputMode || e.wanted == meter::kModbusOutputMode);
    }
    return 0;
}
