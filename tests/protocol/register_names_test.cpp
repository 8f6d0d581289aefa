/*
 * Checks the register name table against the default catalogue, using the register number as the
 * index into both. Keys, English names and remarks come from registerName, while units and
 * designed remarks come from the catalogue. The link is also followed backwards, from a designed
 * remark to its number through registerOfRemark, so a change to a remark in either place can fail
 * here.
 */
#include "protocol/register_names.h"

#include "protocol/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kvnt::protocol {
namespace {

TEST(RegisterNames, NameATableRegisterWithItsCatalogueUnit) {
    struct Case {
        int n;
        const char* key;
        const char* name;
        const char* unit; // from the register table of the catalogue
    };
    const Case cases[] = {
        {0, "device_address", "Device address", ""},
        {3, "voltage", "Voltage", "V"},
        {4, "current", "Current", "A"},
        {5, "temperature", "Temperature", "℃"},
        {6, "power", "Power", "W"},
        {7, "remaining_ah", "Remaining charge", "Ah"},
        {8, "consumed_wh", "Consumed energy", "Wh"},
        {11, "state_of_charge", "State of charge", "%"},
        {20, "out_of_range_time", "Out-of-range time", "秒"},
        {34, "charge_cycles", "Charge cycles", "次"},
    };
    const Catalogue catalogue = defaultCatalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(registerName(c.n).key, c.key);
        EXPECT_EQ(registerName(c.n).englishName, c.name);
        EXPECT_EQ(catalogue.units[std::size_t(c.n)], c.unit);
    }
}

TEST(RegisterNames, KeysAreUniqueSnakeCaseAndEveryRemarkKeepsItsAddress) {
    const Catalogue catalogue = defaultCatalogue();
    std::set<std::string_view> keys;
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        const RegisterName& name = registerName(n);
        // Fatal, because front() below is undefined on an empty key.
        ASSERT_FALSE(name.key.empty());
        EXPECT_FALSE(name.englishName.empty());
        // insert reports false in second when the key is already there, which exposes a duplicate.
        EXPECT_TRUE(keys.insert(name.key).second) << name.key;
        EXPECT_NE(name.key.front(), '_');
        for (const char c : name.key)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        // The remark must be plain ASCII. Without the cast, a signed char would make bytes from
        // 0x80 up negative, and they would pass the comparison.
        for (const char c : name.englishRemark)
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << name.englishRemark;
        // "地址:0003H ..." becomes "0003H ...".
        const std::string& designed = catalogue.remarks[std::size_t(n)];
        // Takes the five characters after the first colon, four hex digits and the H.
        const std::string address = designed.substr(designed.find(':') + 1, 5);
        EXPECT_EQ(name.englishRemark.substr(0, 6), address + " ");
    }
}

TEST(RegisterNames, RemarkLookupFindsEachDesignedRemarkAndNothingElse) {
    const Catalogue catalogue = defaultCatalogue();
    // Also proves the designed remarks distinct: two equal ones could not both lead back to their
    // own number.
    for (int n = 0; n < kRegisterCount; ++n)
        EXPECT_EQ(registerOfRemark(catalogue.remarks[std::size_t(n)]), n);
    EXPECT_EQ(registerOfRemark(""), -1);
    EXPECT_EQ(registerOfRemark("地址:0000H"), -1); // a prefix is no remark
    // Numbers just outside the table, at both ends, give a name with empty texts.
    EXPECT_EQ(registerName(-1).key, "");
    EXPECT_EQ(registerName(kRegisterCount).englishRemark, "");
}

} // namespace
} // namespace kvnt::protocol
