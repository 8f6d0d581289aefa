/*
 * Checks the built-in register texts after they are split into tables of 35 entries. One test
 * joins each table again and compares it with its source text, which shows that no entry was lost
 * or altered. The other pins selected entries, so a shift by one position is noticed.
 */
#include "protocol/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvnt::protocol {
namespace {

// Empty entries keep their separators: "", "", "V" gives "////V".
std::string joined(const std::vector<std::string>& table) {
    std::string text;
    for (std::size_t i = 0; i < table.size(); ++i) text += (i ? "//" : "") + table[i];
    return text;
}

TEST(Catalogue, EachTableHolds35EntriesThatJoinBackToItsText) {
    const Catalogue catalogue = defaultCatalogue();
    const std::pair<const std::vector<std::string>*, std::string_view> tables[] = {
        {&catalogue.decimals, kDecimalsText},
        {&catalogue.units, kUnitsText},
        {&catalogue.remarks, kRemarksText},
        {&catalogue.maxLimits, kMaxLimitsText},
    };
    for (const auto& [table, text] : tables) {
        EXPECT_EQ(table->size(), 35u);
        EXPECT_EQ(joined(*table), text);
    }
}

TEST(Catalogue, EntriesAsTheDesignStoresThem) {
    const Catalogue catalogue = defaultCatalogue();
    // Entries counted from 1, as the register table lists them.
    const std::vector<int> emptyUnits = {1, 2, 3, 24, 28, 29, 30, 34};
    // Entries count from 1 but the vector from 0, so entry 35 is units[34].
    for (int entry = 1; entry <= 35; ++entry) {
        const bool empty = std::find(emptyUnits.begin(), emptyUnits.end(), entry) != emptyUnits.end();
        EXPECT_EQ(catalogue.units[entry - 1].empty(), empty) << "unit entry " << entry;
    }
    EXPECT_EQ(catalogue.units[34], "次");
    EXPECT_EQ(catalogue.units[5], "℃");

    // The limits of the editable rows 0..11.
    const std::vector<std::string> limits = {"50",   "255",   "65535", "65535", "65535", "1250",
                                             "1250", "65535", "65535", "10000", "1000",  "10000"};
    EXPECT_EQ(std::vector<std::string>(catalogue.maxLimits.begin(), catalogue.maxLimits.begin() + 12),
              limits);
    EXPECT_EQ(catalogue.decimals[3], "2");
    EXPECT_EQ(catalogue.decimals[4], "2");

    // Every remark names its register's address.
    for (int n = 0; n < 35; ++n) {
        char prefix[32];
        // The address is in hexadecimal, so remark 34 must begin with 0022H. In UTF-8 the prefix
        // takes 13 bytes plus the terminator, well within the buffer.
        std::snprintf(prefix, sizeof prefix, "地址:%04XH ", static_cast<unsigned>(n));
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(catalogue.remarks[static_cast<std::size_t>(n)].rfind(prefix, 0), 0u) << "remark " << n;
    }
    EXPECT_EQ(catalogue.remarks[0], "地址:0000H 本设备地址ID号");
    EXPECT_EQ(catalogue.remarks[34],
              "地址:0022H 充放电循环次数 充电电流超过-1.000A且持续30秒才算1次有效充电");
}

} // namespace
} // namespace kvnt::protocol
