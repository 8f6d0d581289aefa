<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>kvnt::window::MainWindow</name>
    <message>
        <source>[Vorlund]KVNT_A1高精度仪表Modbus协议上位机控制程序v1.0.0</source>
        <translation>[Vorlund]KVNT_A1 Precision Meter Modbus Host v1.0.0</translation>
    </message>
    <message>
        <source>仪表模式切换</source>
        <translation>Meter mode</translation>
    </message>
    <message>
        <source>手动读取数据</source>
        <translation>Read now</translation>
    </message>
    <message>
        <source>每隔     秒自动刷新数据</source>
        <translation>Poll      s auto-read</translation>
    </message>
    <message>
        <source>设备ID:</source>
        <translation>Addr:</translation>
    </message>
    <message>
        <source>COM:</source>
        <translation>COM:</translation>
    </message>
    <message>
        <source>联机</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>kvnt::window::RegisterList</name>
    <message>
        <source>10进制结果</source>
        <translation>Decimal</translation>
    </message>
    <message>
        <source>所对应数值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>16进制结果</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>数据地址位</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>数据备注项</source>
        <translation>Remark</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::TrendPlot</name>
    <message>
        <source>趋势图</source>
        <translation>Trend plot</translation>
    </message>
    <message>
        <source>时间范围:</source>
        <translation>Span:</translation>
    </message>
    <message>
        <source>1 分钟</source>
        <translation>1 min</translation>
    </message>
    <message>
        <source>5 分钟</source>
        <translation>5 min</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 min</translation>
    </message>
    <message>
        <source>30 分钟</source>
        <translation>30 min</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 h</translation>
    </message>
    <message>
        <source>6 小时</source>
        <translation>6 h</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 h</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>保存 PNG…</source>
        <translation>Save PNG…</translation>
    </message>
    <message>
        <source>保存趋势图</source>
        <translation>Save trend plot</translation>
    </message>
    <message>
        <source>PNG 图像 (*.png)</source>
        <translation>PNG image (*.png)</translation>
    </message>
    <message>
        <source>无法保存 %1</source>
        <translation>Could not save %1</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
</context>
</TS>
