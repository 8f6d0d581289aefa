#pragma once

#include "window/register_list.h"

#include <QString>

#include <array>

namespace kvnt::window::testing {

// Twelve rows as a reply of a meter at 12.34 V, 1.500 A, 25.0 ℃ decodes them (worked out by hand from
// the register table, not by the decoder).
inline constexpr std::array<std::array<const char*, 5>, 12> kSampleRows = {{
    {"00001", "00001", "0x00 0x01", "0x0000", "地址:0000H 本设备地址ID号"},
    {"00000", "00000", "0x00 0x00", "0x0001", "地址:0001H 当前设置界面步骤"},
    {"00515", "00515", "0x02 0x03", "0x0002", "地址:0002H 高位:副电压+主电压小数位 低位:电流正负及小数位"},
    {"01234", "12.34V", "0x04 0xD2", "0x0003", "地址:0003H 当前电压值50V以内3位小数，超过50V切换为2位小数"},
    {"01500", "1.500A", "0x05 0xDC", "0x0004", "地址:0004H 当前电流值50A以内3位小数，超过50A切换为2位小数"},
    {"00250", "+25.0℃", "0x00 0xFA", "0x0005", "地址:0005H 当前温度值 首位为1时为负温，1位小数位"},
    {"01851", "18.51W", "0x07 0x3B", "0x0006", "地址:0006H 当前功率值，2位小数位"},
    {"00523", "52.3Ah", "0x02 0x0B", "0x0007", "地址:0007H 当前剩余Ah电量 1位小数"},
    {"01342", "01342Wh", "0x05 0x3E", "0x0008", "地址:0008H 当前已耗Wh电能 无小数"},
    {"01000", "100.0Ah", "0x03 0xE8", "0x0009", "地址:0009H 电池预设标称容量 1位小数"},
    {"00146", "14.6V", "0x00 0x92", "0x000A", "地址:000AH 电压超过设定值自动重置电量为满电状态 1位小数"},
    {"05230", "52.30%", "0x14 0x6E", "0x000B", "地址:000BH 剩余电量百分比 2位小数"},
}};

// The rows as the decoder's caller applies them: delete, insert with column 0, then the other cells.
inline void fillSampleRows(RegisterList& list) {
    for (int row = 0; row < int(kSampleRows.size()); ++row) {
        const auto& texts = kSampleRows[std::size_t(row)];
        list.deleteRow(row);
        list.insertRow(row, QString::fromUtf8(texts[0]));
        for (int column = 1; column < 5; ++column)
            list.setCellText(row, column, QString::fromUtf8(texts[std::size_t(column)]));
    }
}

} // namespace kvnt::window::testing
