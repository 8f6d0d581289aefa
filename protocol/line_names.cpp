#include "protocol/line_names.h"

#include <array>
#include <utility>

namespace kvnt::protocol {
namespace {

constexpr LineName kUnknownFault = {"unknown fault", "未知错误"};
constexpr LineName kUnknownException = {"unknown exception", "未知异常"};

// In the order of ReplyFault.
constexpr std::array<LineName, 8> kFaults = {{
    {"ok", "正常"},
    {"truncated", "不完整"},
    {"bad CRC", "CRC 错误"},
    {"other address", "地址不符"},
    {"other function", "功能码不符"},
    {"exception", "异常"},
    {"bad byte count", "字节数不符"},
    {"bad echo", "回送不符"},
}};

// The exception codes Modbus defines; 7 and 9 are not among them.
constexpr std::array<std::pair<std::uint8_t, LineName>, 9> kExceptions = {{
    {0x01, {"illegal function", "非法功能"}},
    {0x02, {"illegal data address", "非法数据地址"}},
    {0x03, {"illegal data value", "非法数据值"}},
    {0x04, {"server device failure", "从站设备故障"}},
    {0x05, {"acknowledge", "确认"}},
    {0x06, {"server device busy", "从站设备忙"}},
    {0x08, {"memory parity error", "存储奇偶性差错"}},
    {0x0A, {"gateway path unavailable", "网关路径不可用"}},
    {0x0B, {"gateway target device failed to respond", "网关目标设备响应失败"}},
}};

} // namespace

LineName faultNames(ReplyFault fault) {
    const auto index = std::size_t(fault);
    return index < kFaults.size() ? kFaults[index] : kUnknownFault;
}

LineName exceptionNames(std::uint8_t code) {
    for (const auto& [known, name] : kExceptions)
        if (known == code) return name;
    return kUnknownException;
}

std::optional<std::string_view> englishLineName(std::string_view chinese) {
    for (const LineName& name : kFaults)
        if (name.chinese == chinese) return name.english;
    for (const auto& entry : kExceptions)
        if (entry.second.chinese == chinese) return entry.second.english;
    for (const LineName& name : {kUnknownFault, kUnknownException})
        if (name.chinese == chinese) return name.english;
    return std::nullopt;
}

} // namespace kvnt::protocol
