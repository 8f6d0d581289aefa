#include "protocol/line_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/exchange.h"
#include "protocol/reply.h"

namespace kvnt::protocol {
namespace {

// The English names are those of the Modbus application protocol's exception table; the Chinese are the
// designed window's.
TEST(LineNames, ExceptionCodesInBothLanguages) {
    struct Case {
        int code;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {0x01, "illegal function", "非法功能"},
        {0x02, "illegal data address", "非法数据地址"},
        {0x03, "illegal data value", "非法数据值"},
        {0x04, "server device failure", "从站设备故障"},
        {0x05, "acknowledge", "确认"},
        {0x06, "server device busy", "从站设备忙"},
        {0x08, "memory parity error", "存储奇偶性差错"},
        {0x0A, "gateway path unavailable", "网关路径不可用"},
        {0x0B, "gateway target device failed to respond", "网关目标设备响应失败"},
        // Codes Modbus leaves undefined, the 0 no reply carries and the largest a byte holds.
        {0x00, "unknown exception", "未知异常"},
        {0x07, "unknown exception", "未知异常"},
        {0x09, "unknown exception", "未知异常"},
        {0x0C, "unknown exception", "未知异常"},
        {0xFF, "unknown exception", "未知异常"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const LineName name = exceptionNames(std::uint8_t(c.code));
        EXPECT_EQ(name.english, c.english);
        EXPECT_EQ(name.chinese, c.chinese);
        EXPECT_EQ(exceptionName(std::uint8_t(c.code)), c.english);
        EXPECT_EQ(englishLineName(c.chinese), c.english);
    }
}

TEST(LineNames, ReplyFaultsInBothLanguages) {
    struct Case {
        ReplyFault fault;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {ReplyFault::None, "ok", "正常"},
        {ReplyFault::Truncated, "truncated", "不完整"},
        {ReplyFault::BadCrc, "bad CRC", "CRC 错误"},
        {ReplyFault::OtherAddress, "other address", "地址不符"},
        {ReplyFault::OtherFunction, "other function", "功能码不符"},
        {ReplyFault::Exception, "exception", "异常"},
        {ReplyFault::BadByteCount, "bad byte count", "字节数不符"},
        {ReplyFault::BadEcho, "bad echo", "回送不符"},
        {ReplyFault(99), "unknown fault", "未知错误"}, // a value no check gives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        const LineName name = faultNames(c.fault);
        EXPECT_EQ(name.english, c.english);
        EXPECT_EQ(name.chinese, c.chinese);
        EXPECT_EQ(describe(c.fault), c.english);
        EXPECT_EQ(englishLineName(c.chinese), c.english);
    }
}

// One Chinese name stands for one English name, so the translation back is never in doubt; a text that
// is none of them has no English here.
TEST(LineNames, EachChineseNameIsOneEntry) {
    std::set<std::string> chinese;
    for (int f = 0; f <= int(ReplyFault::BadEcho); ++f)
        EXPECT_TRUE(chinese.insert(std::string(faultNames(ReplyFault(f)).chinese)).second) << f;
    for (const int code : {1, 2, 3, 4, 5, 6, 8, 10, 11, 0})
        EXPECT_TRUE(chinese.insert(std::string(exceptionNames(std::uint8_t(code)).chinese)).second) << code;
    EXPECT_EQ(englishLineName("联机"), std::nullopt);
    EXPECT_EQ(englishLineName(""), std::nullopt);
    EXPECT_EQ(englishLineName("CRC 错误 "), std::nullopt); // no trimming: the source text is exact
}

} // namespace
} // namespace kvnt::protocol
