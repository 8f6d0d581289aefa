// The texts a reading leaves behind: CSV and JSON.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/register_names.h"
#include "record/reply_text.h"

namespace kvnt::record {
namespace {

TEST(CsvField, QuotesOnlyWhatWouldSplitTheLine) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"", ""},
        {"12.34", "12.34"},
        {"电压 (V)", "电压 (V)"},             // UTF-8 passes as it is
        {"a,b", "\"a,b\""},                   // a comma would start a new field
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, // quotes doubled inside quotes
        {"two\nlines", "\"two\nlines\""},     // a line break would start a new record
        {"cr\rhere", "\"cr\rhere\""},
        {"'single' ; tab\t", "'single' ; tab\t"}, // nothing special to CSV
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvField(c.text), c.field);
    }
}

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"V", "\"V\""},
        {"a\"b", "\"a\\\"b\""},
        {"c:\\dir", "\"c:\\\\dir\""},
        {"line\nbreak\ttab\rend", "\"line\\nbreak\\ttab\\rend\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""}, // a NUL inside the text is kept, escaped
        {"\x1F\x7F", "\"\\u001f\\u007f\""},                // DEL too: it would reach a terminal as it is
        {"地址:0002H", "\"地址:0002H\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

// The meter's register table: what each register is, and the unit its catalogue gives it.
TEST(RegisterNames, KeyEnglishNameAndUnitFollowTheRegisterTable) {
    struct Case {
        int n;
        const char* key;
        const char* englishName;
        const char* unit;      // the catalogue's, as the window shows it
        const char* columnKey; // in a CSV header and on a plain terminal
    };
    const Case cases[] = {
        {0, "device_address", "Device address", "", "device_address"}, // no unit: the key alone
        {3, "voltage", "Voltage", "V", "voltage_V"},
        {4, "current", "Current", "A", "current_A"},
        {5, "temperature", "Temperature", "℃", "temperature_C"}, // not ASCII: spelled C
        {6, "power", "Power", "W", "power_W"},
        {7, "remaining_ah", "Remaining charge", "Ah", "remaining_ah_Ah"},
        {11, "state_of_charge", "State of charge", "%", "state_of_charge_pct"},      // % is no name character
        {20, "out_of_range_time", "Out-of-range time", "秒", "out_of_range_time_s"}, // seconds
        {26, "line_loss_compensation", "Line loss compensation", "mV", "line_loss_compensation_mV"},
        {34, "charge_cycles", "Charge cycles", "次", "charge_cycles"}, // "times": a count, no unit
    };
    const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(protocol::registerName(c.n).key, c.key);
        EXPECT_EQ(protocol::registerName(c.n).englishName, c.englishName);
        EXPECT_EQ(catalogue.units.at(std::size_t(c.n)), c.unit);
        EXPECT_EQ(columnKey(c.n, catalogue.units.at(std::size_t(c.n))), c.columnKey);
    }
}

// Twelve values by hand: a scaled one, a negative one, whole numbers, one the list shows no value for, and
// texts that need quoting or escaping.
protocol::RegisterValues sampleValues() {
    protocol::RegisterValues values{};
    for (std::size_t n = 0; n < values.size(); ++n) {
        values[n].raw = std::uint16_t(n);
        values[n].scaled = double(n);
        values[n].scaledKnown = true;
        values[n].remark = "r" + std::to_string(n);
    }
    values[2] = {1234, 12.34, true, 2, "V", "电压"};
    values[3] = {1500, -1.5, true, 3, "A", "current, signed"};
    values[4] = {7, 0.0, false, 0, "", "no \"value\""};
    values[5] = {0, -0.0, true, 1, "", "zero"}; // a number in a file: the list's "-0.0" sign means nothing
    return values;
}

TEST(Csv, HeaderAndLineKeepOneFieldPerRegister) {
    const protocol::RegisterValues values = sampleValues();
    // Keys follow the register, units are spelled in ASCII; register 4 has no unit here, so no suffix.
    EXPECT_EQ(csvHeader(values, HeaderStyle::Keys),
              "time,device_address,setup_step,decimals_and_signs_V,voltage_A,current,temperature,power,"
              "remaining_ah,consumed_wh,capacity_ah,full_charge_voltage,state_of_charge\n");
    EXPECT_EQ(csvHeader(values, HeaderStyle::Remarks),
              "time,r0,r1,电压 (V),\"current, signed (A)\",\"no \"\"value\"\"\",zero,r6,r7,"
              "r8,r9,r10,r11\n");
    EXPECT_EQ(csvLine("2026-12-30T05:14:54.123+01:00", values),
              "2026-12-30T05:14:54.123+01:00,0,1,12.34,-1.500,,0.0,6,7,8,9,10,11\n");
    // A time with a comma in it (not one of ours) still stays one field.
    EXPECT_TRUE(csvLine("a,b", values).starts_with("\"a,b\",0,"));
}

// The meter sends the power's size; files give it the current's sign, as the tools show it.
TEST(Csv, PowerCarriesTheCurrentsSign) {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    std::vector<std::uint16_t> registers(35, 0);
    registers[2] = 0x0213; // current negative, 3 decimals: charging
    registers[3] = 1234;   // 12.34 V
    registers[4] = 1500;   // 1.500 A
    registers[6] = 1851;   // 18.51 W
    const protocol::RegisterValues values = protocol::registerValues(registers, catalogue);
    EXPECT_NE(csvLine("t", values).find(",-1.500,0.0,-18.51,"), std::string::npos) << csvLine("t", values);
    EXPECT_NE(replyJson(1, "", values, registers, catalogue, false).find(R"("raw":1851,"value":-18.51,)"),
              std::string::npos);
    registers[2] = 0x0203; // discharging
    const protocol::RegisterValues out = protocol::registerValues(registers, catalogue);
    EXPECT_NE(csvLine("t", out).find(",1.500,0.0,18.51,"), std::string::npos) << csvLine("t", out);
}

TEST(ReplyJson, NamesEveryRegisterAndANullForNoValue) {
    const protocol::RegisterValues values = sampleValues();
    std::array<std::uint16_t, 35> registers{};
    registers[12] = 77;
    registers[34] = 65535;
    protocol::Catalogue catalogue;
    for (int n = 0; n < 35; ++n) catalogue.remarks.push_back("m" + std::to_string(n));

    const std::string shown = replyJson(7, "", values, registers, catalogue, false);
    EXPECT_TRUE(shown.starts_with(
        R"({"id":7,"registers":[{"key":"device_address","address":0,"raw":0,"value":0,"unit":"","remark":"r0"},)"))
        << shown;
    EXPECT_NE(
        shown.find(
            R"({"key":"decimals_and_signs","address":2,"raw":1234,"value":12.34,"unit":"V","remark":"电压"})"),
        std::string::npos);
    EXPECT_NE(
        shown.find(
            R"({"key":"voltage","address":3,"raw":1500,"value":-1.500,"unit":"A","remark":"current, signed"})"),
        std::string::npos);
    EXPECT_NE(
        shown.find(R"({"key":"current","address":4,"raw":7,"value":null,"unit":"","remark":"no \"value\""})"),
        std::string::npos);
    EXPECT_EQ(shown.find(R"("address":12)"), std::string::npos);
    EXPECT_TRUE(shown.ends_with("}]}")) << shown;

    const std::string timed =
        replyJson(1, "2026-12-30T05:14:54.123+01:00", values, registers, catalogue, true);
    EXPECT_TRUE(timed.starts_with(
        R"({"id":1,"time":"2026-12-30T05:14:54.123+01:00","registers":[{"key":"device_address","address":0,)"))
        << timed;
    EXPECT_NE(
        timed.find(
            R"(,{"key":"voltage_upper_limit","address":12,"raw":77,"value":null,"unit":null,"remark":"m12"},)"),
        std::string::npos);
    EXPECT_TRUE(timed.ends_with(
        R"(,{"key":"charge_cycles","address":34,"raw":65535,"value":null,"unit":null,"remark":"m34"}]})"))
        << timed;
}

} // namespace
} // namespace kvnt::record
