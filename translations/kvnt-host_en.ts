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
<context>
    <name>kvnt::tools::Tools</name>
    <message>
        <source>端口…</source>
        <translation>Ports…</translation>
    </message>
    <message>
        <source>查找设备…</source>
        <translation>Find the meter…</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::LinkTip</name>
    <message>
        <source>正在等待 %1 回来，回来后自动重新打开；点击“断开”停止等待。</source>
        <translation>Waiting for %1 to come back; it is reopened by itself when it does. Click “断开” (Disconnect) to stop waiting.</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::LinkMonitor</name>
    <message>
        <source>断线 %1 次：设备自 %2 起不在，等待它回来</source>
        <translation>Outages: %1. The device has been gone since %2; waiting for it to come back</translation>
    </message>
    <message>
        <source>断线 %1 次：上次从 %2 到 %3</source>
        <translation>Outages: %1. Last from %2 to %3</translation>
    </message>
    <message>
        <source>断线 %1 次：上次自 %2 起，未等到设备</source>
        <translation>Outages: %1. Last from %2, ended before the device came back</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::PortAdvice</name>
    <message>
        <source>没有设备 %1：适配器没有插上，或者这个 COM 号对应的设备名不对（见“端口…”）。</source>
        <translation>There is no device %1: the adapter is not plugged in, or this COM number names the wrong device (see “Ports…”).</translation>
    </message>
    <message>
        <source>%1 正被另一个程序占用：关闭那个程序后再联机。</source>
        <translation>%1 is held by another program: close that program, then connect again.</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限：它属于 %2 组，而你不在这个组里。运行 sudo usermod -aG %2 $USER，然后重新登录。</source>
        <translation>You may not open %1: it belongs to the group %2, and you are not in that group. Run sudo usermod -aG %2 $USER, then log in again.</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限。</source>
        <translation>You may not open %1.</translation>
    </message>
    <message>
        <source>%1 打不开。</source>
        <translation>%1 cannot be opened.</translation>
    </message>
    <message>
        <source>%1 打不开：%2</source>
        <translation>%1 cannot be opened: %2</translation>
    </message>
    <message>
        <source>%1 已经不在了：适配器被拔出或断开。</source>
        <translation>%1 is gone: the adapter was unplugged or disconnected.</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::PortDialog</name>
    <message>
        <source>端口</source>
        <translation>Ports</translation>
    </message>
    <message>
        <source>COM</source>
        <translation>COM</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>固定名称 (by-id)</source>
        <translation>Stable name (by-id)</translation>
    </message>
    <message>
        <source>描述</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>制造商</source>
        <translation>Maker</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>用于所选 COM</source>
        <translation>Use for the chosen COM</translation>
    </message>
    <message>
        <source>恢复默认设备</source>
        <translation>Back to the default device</translation>
    </message>
    <message>
        <source>每个 COM 号对应的设备：</source>
        <translation>The device each COM number stands for:</translation>
    </message>
    <message>
        <source>系统现有的串口（每秒刷新）：</source>
        <translation>The serial ports the system has now (refreshed every second):</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>被占用</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>可用</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>不存在</source>
        <translation>Not present</translation>
    </message>
    <message>
        <source>无权限</source>
        <translation>No permission</translation>
    </message>
    <message>
        <source>打不开</source>
        <translation>Cannot open</translation>
    </message>
    <message>
        <source>COM%1：%2 可以打开。</source>
        <translation>COM%1: %2 can be opened.</translation>
    </message>
    <message>
        <source>COM%1：%2</source>
        <translation>COM%1: %2</translation>
    </message>
</context>
<context>
    <name>kvnt::tools::MeterFinder</name>
    <message>
        <source>应答（电压无法显示）</source>
        <translation>Answers (voltage not shown)</translation>
    </message>
    <message>
        <source>查找设备</source>
        <translation>Find the meter</translation>
    </message>
    <message>
        <source>设备ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>开始查找</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>一次读取正在等待应答：等它结束（或指示灯变绿）后再查找。</source>
        <translation>A read is waiting for its answer: search once it has ended (the light is green).</translation>
    </message>
    <message>
        <source>串口打不开或已失去：先点击“断开”，再“联机”。</source>
        <translation>The port cannot be opened or was lost: click “断开” (Disconnect), then “联机” (Connect).</translation>
    </message>
    <message>
        <source>串口没有打开：先点击“联机”，再查找。</source>
        <translation>The port is not open: click “联机” (Connect) first, then search.</translation>
    </message>
    <message>
        <source>另一个工具正在使用线路：稍后再试。</source>
        <translation>Another tool is using the line: try again shortly.</translation>
    </message>
    <message>
        <source>设备ID %1 至 %2 都没有应答。</source>
        <translation>No meter answered at device IDs %1 to %2.</translation>
    </message>
    <message>
        <source>找到 %1 台仪表：选中一台，点击“选用”。</source>
        <translation>Found %1 meter(s): choose one and click “Use”.</translation>
    </message>
    <message>
        <source>正在询问设备ID %1 …</source>
        <translation>Asking device ID %1 …</translation>
    </message>
    <message>
        <source>应答，异常 %1（%2）</source>
        <translation>Answers, with exception %1 (%2)</translation>
    </message>
    <message>
        <source>线路断开，查找已停止。</source>
        <translation>The line closed; the search stopped.</translation>
    </message>
    <message>
        <source>已取消：询问到设备ID %1。</source>
        <translation>Cancelled at device ID %1.</translation>
    </message>
    <message>
        <source>已选用设备ID %1。</source>
        <translation>Device ID %1 chosen.</translation>
    </message>
</context>
</TS>
