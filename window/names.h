#pragma once

// The design names of the window's controls, used as their objectName. One list for the window and the
// tests, so a rename breaks the build rather than a test.
namespace kvnt::names {

inline constexpr const char* kModeButton = "串口模式切换";
inline constexpr const char* kMaxLimitsBox = "修改最大限制";
inline constexpr const char* kWriteBackTimer = "时钟1";
inline constexpr const char* kUnitsBox = "数值对应单位";
inline constexpr const char* kDecimalsBox = "小数位预设值";
inline constexpr const char* kRemarksBox = "数据备注说明";
inline constexpr const char* kReadButton = "读取数据";
inline constexpr const char* kRxBufferBox = "临时转换框";
inline constexpr const char* kIntervalBox = "隔几秒";
inline constexpr const char* kAutoReadBox = "自动读取选择框";
inline constexpr const char* kBaudRate = "波特率";
inline constexpr const char* kRegisterList = "超级列表框1";
inline constexpr const char* kDeviceId = "设备ID";
inline constexpr const char* kDeviceIdLabel = "标签2";
inline constexpr const char* kRefreshTimer = "时钟2";
inline constexpr const char* kSerialPort = "端口1";
inline constexpr const char* kLinkIndicator = "外形框1";
inline constexpr const char* kComLabel = "标签7";
inline constexpr const char* kPortSelector = "串口号";
inline constexpr const char* kConnectButton = "联机按钮";

inline constexpr const char* kCaption = "[Vorlund]KVNT_A1高精度仪表Modbus协议上位机控制程序v1.0.0";
inline constexpr const char* kConnectCaption = "联机";
inline constexpr const char* kDisconnectCaption = "断开";

} // namespace kvnt::names
