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
        <message>
            <source>串口号</source>
            <translation>COM port</translation>
        </message>
        <message>
            <source>设备ID</source>
            <translation>Device address</translation>
        </message>
        <message>
            <source>自动刷新间隔（秒）</source>
            <translation>Seconds between automatic reads</translation>
        </message>
        <message>
            <source>联机状态</source>
            <translation>Link state</translation>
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
        <message>
            <source>趋势图 · 最近 %1 · 至 %2</source>
            <translation>Trend plot · last %1 · up to %2</translation>
        </message>
        <message>
            <source>导出 CSV…</source>
            <translation>Export CSV…</translation>
        </message>
        <message>
            <source>所示时间范围内所示曲线的数据</source>
            <translation>The data of the shown series over the shown span</translation>
        </message>
        <message>
            <source>点击图例显示或隐藏曲线</source>
            <translation>Click a legend entry to show or hide its series</translation>
        </message>
        <message>
            <source>导出趋势数据</source>
            <translation>Export trend data</translation>
        </message>
        <message>
            <source>CSV 文件 (*.csv)</source>
            <translation>CSV files (*.csv)</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::BackupDialog</name>
        <message>
            <source>无</source>
            <translation>none</translation>
        </message>
        <message>
            <source>保存设置</source>
            <translation>Save settings</translation>
        </message>
        <message>
            <source>设置文件 (*.json)</source>
            <translation>Settings file (*.json)</translation>
        </message>
        <message>
            <source>恢复设置</source>
            <translation>Restore settings</translation>
        </message>
        <message>
            <source>备份/恢复</source>
            <translation>Backup/Restore</translation>
        </message>
        <message>
            <source>备份到文件…</source>
            <translation>Back up to file…</translation>
        </message>
        <message>
            <source>从文件恢复…</source>
            <translation>Restore from file…</translation>
        </message>
        <message>
            <source>写入更改</source>
            <translation>Write changes</translation>
        </message>
        <message>
            <source>也写入文件中的校准值（寄存器 23、33）</source>
            <translation>Also write the calibration values in the file (registers 23, 33)</translation>
        </message>
        <message>
            <source>寄存器</source>
            <translation>Register</translation>
        </message>
        <message>
            <source>当前值</source>
            <translation>Now</translation>
        </message>
        <message>
            <source>文件中的值</source>
            <translation>In the file</translation>
        </message>
        <message>
            <source>处理</source>
            <translation>Action</translation>
        </message>
        <message>
            <source>说明</source>
            <translation>Remark</translation>
        </message>
        <message>
            <source>正在读取地址 %1 的设置…</source>
            <translation>Reading the settings of address %1…</translation>
        </message>
        <message>
            <source>文件被拒绝，没有写入任何内容：%1</source>
            <translation>File refused, nothing written: %1</translation>
        </message>
        <message>
            <source>文件来自地址 %1（%2）；正在读取当前仪表…</source>
            <translation>File from address %1 (%2); reading the meter now…</translation>
        </message>
        <message>
            <source>端口未打开：没有发送任何内容</source>
            <translation>Port not open: nothing sent</translation>
        </message>
        <message>
            <source>读取失败：%1</source>
            <translation>Read failed: %1</translation>
        </message>
        <message>
            <source>保存失败：无法写入 %1</source>
            <translation>Saving failed: %1 cannot be written</translation>
        </message>
        <message>
            <source>文件不存在</source>
            <translation>the file does not exist</translation>
        </message>
        <message>
            <source>文件太大，不是设置文件</source>
            <translation>too large for a settings file</translation>
        </message>
        <message>
            <source>文件读不出来</source>
            <translation>the file cannot be read</translation>
        </message>
        <message>
            <source>不是 JSON 文件</source>
            <translation>not a JSON file</translation>
        </message>
        <message>
            <source>不是仪表设置文件</source>
            <translation>not a meter settings file</translation>
        </message>
        <message>
            <source>由更新版本的程序写成</source>
            <translation>made by a newer version of this program</translation>
        </message>
        <message>
            <source>文件已损坏</source>
            <translation>the file is damaged</translation>
        </message>
        <message>
            <source>已保存 %1 项设置到 %2</source>
            <translation>Saved %1 settings to %2</translation>
        </message>
        <message>
            <source>写入</source>
            <translation>Write</translation>
        </message>
        <message>
            <source>保留：另一台仪表的校准值</source>
            <translation>Keep: another meter's calibration</translation>
        </message>
        <message>
            <source>保留：离开模式 2 会中断 Modbus</source>
            <translation>Keep: leaving mode 2 stops Modbus</translation>
        </message>
        <message>
            <source>仪表已保存文件中的设置：无需写入</source>
            <translation>The meter holds the file's settings: nothing to write</translation>
        </message>
        <message>
            <source>将写入 %1 个寄存器%2</source>
            <translation>%1 registers to write%2</translation>
        </message>
        <message>
            <source>（文件来自这台仪表）</source>
            <translation> (the file is from this meter)</translation>
        </message>
        <message>
            <source>向地址 %1 的仪表写入 %2 个寄存器？</source>
            <translation>Write %2 registers to the meter at address %1?</translation>
        </message>
        <message>
            <source>已取消：没有写入任何内容</source>
            <translation>Cancelled: nothing written</translation>
        </message>
        <message>
            <source>正在写入…</source>
            <translation>Writing…</translation>
        </message>
        <message>
            <source>已写入并回读：%1</source>
            <translation>Written and read back: %1</translation>
        </message>
        <message>
            <source>仪表拒绝（异常 %1）</source>
            <translation>refused by the meter (exception %1)</translation>
        </message>
        <message>
            <source>无应答</source>
            <translation>no answer</translation>
        </message>
        <message>
            <source>应答损坏</source>
            <translation>damaged reply</translation>
        </message>
        <message>
            <source>回读为 %1</source>
            <translation>read back as %1</translation>
        </message>
        <message>
            <source>端口已关闭</source>
            <translation>port closed</translation>
        </message>
        <message>
            <source>停在寄存器 %1：%2</source>
            <translation>Stopped at register %1: %2</translation>
        </message>
        <message>
            <source>未写入：%1</source>
            <translation>Not written: %1</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::BatteryView</name>
        <message>
            <source>—</source>
            <translation>—</translation>
        </message>
        <message>
            <source>剩余电量</source>
            <translation>charge</translation>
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
            <source>剩余容量</source>
            <translation>Remaining</translation>
        </message>
        <message>
            <source>已耗电能</source>
            <translation>Energy used</translation>
        </message>
        <message>
            <source>循环次数</source>
            <translation>Cycles</translation>
        </message>
        <message>
            <source>第二路电压</source>
            <translation>Voltage 2</translation>
        </message>
        <message>
            <source>剩余时间</source>
            <translation>Time left</translation>
        </message>
        <message>
            <source>电池概览</source>
            <translation>Battery</translation>
        </message>
        <message>
            <source>历史记录</source>
            <translation>History</translation>
        </message>
        <message>
            <source>重置历史</source>
            <translation>Reset history</translation>
        </message>
        <message>
            <source>下限 %1，上限 %2</source>
            <translation>Low %1, high %2</translation>
        </message>
        <message>
            <source>放电</source>
            <translation>discharging</translation>
        </message>
        <message>
            <source>充电</source>
            <translation>charging</translation>
        </message>
        <message>
            <source>静置</source>
            <translation>idle</translation>
        </message>
        <message>
            <source>%1（%2）</source>
            <translation>%1 (%2)</translation>
        </message>
        <message>
            <source>第二路温度：下限 %1，上限 %2</source>
            <translation>Temperature 2: low %1, high %2</translation>
        </message>
        <message>
            <source>%1 / %2 Ah</source>
            <translation>%1 / %2 Ah</translation>
        </message>
        <message>
            <source>%1 小时 %2 分</source>
            <translation>%1 h %2 min</translation>
        </message>
        <message>
            <source>放完还需 %1</source>
            <translation>%1 to empty</translation>
        </message>
        <message>
            <source>充满还需 %1</source>
            <translation>%1 to full</translation>
        </message>
        <message>
            <source>最后应答：%1</source>
            <translation>Last reply: %1</translation>
        </message>
        <message>
            <source>尚无应答</source>
            <translation>No reply yet</translation>
        </message>
        <message>
            <source>（无应答）</source>
            <translation> (no answer)</translation>
        </message>
        <message>
            <source>清除全部历史记录，从现在重新开始记录？</source>
            <translation>Clear the whole history and start again from now?</translation>
        </message>
        <message>
            <source>%1：—</source>
            <translation>%1: —</translation>
        </message>
        <message>
            <source>%1：%2 %3（%4）</source>
            <translation>%1: %2 %3 (%4)</translation>
        </message>
        <message>
            <source>自 %1 起</source>
            <translation>Since %1</translation>
        </message>
        <message>
            <source>最深放电</source>
            <translation>Deepest discharge</translation>
        </message>
        <message>
            <source>最高电压</source>
            <translation>Highest voltage</translation>
        </message>
        <message>
            <source>最低电压</source>
            <translation>Lowest voltage</translation>
        </message>
        <message>
            <source>最大放电电流</source>
            <translation>Largest discharge</translation>
        </message>
        <message>
            <source>最大充电电流</source>
            <translation>Largest charge</translation>
        </message>
        <message>
            <source>最高温度</source>
            <translation>Highest temperature</translation>
        </message>
        <message>
            <source>电压状态（副+主）</source>
            <translation>Voltage state (second + main)</translation>
        </message>
        <message>
            <source>温度状态（副+主）</source>
            <translation>Temperature state (second + main)</translation>
        </message>
        <message>
            <source>电流状态</source>
            <translation>Current state</translation>
        </message>
        <message>
            <source>继电器输出</source>
            <translation>Relay output</translation>
        </message>
        <message>
            <source>状态寄存器 28、29</source>
            <translation>Status registers 28 and 29</translation>
        </message>
        <message>
            <source>%1 – %2</source>
            <translation>%1 – %2</translation>
        </message>
        <message>
            <source>—（仪表无应答）</source>
            <translation>— (the meter does not answer)</translation>
        </message>
        <message>
            <source>—（未设置标称容量）</source>
            <translation>— (no capacity set)</translation>
        </message>
        <message>
            <source>—（无电流）</source>
            <translation>— (no current)</translation>
        </message>
        <message>
            <source>—（正在求一分钟的平均电流）</source>
            <translation>— (averaging a minute of current)</translation>
        </message>
        <message>
            <source>%1（非零，需留意）</source>
            <translation>%1 (not 0: look into it)</translation>
        </message>
        <message>
            <source>寄存器 %1 %2：%3</source>
            <translation>Register %1, %2: %3</translation>
        </message>
        <message>
            <source>高字节</source>
            <translation>high byte</translation>
        </message>
        <message>
            <source>低字节</source>
            <translation>low byte</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::CsvRecorder</name>
        <message>
            <source>无法打开 %1 记录 CSV：%2</source>
            <translation>Cannot open %1 to record CSV: %2</translation>
        </message>
        <message>
            <source>无法写入 %1 记录 CSV：%2</source>
            <translation>Cannot write %1 to record CSV: %2</translation>
        </message>
        <message>
            <source>写入 %1 失败，记录已停止：%2</source>
            <translation>Writing %1 failed, recording stopped: %2</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::FrameLogModel</name>
        <message>
            <source>读取请求：地址 %1，0 个寄存器</source>
            <translation>Read request: address %1, 0 registers</translation>
        </message>
        <message>
            <source>读取请求：地址 %1，寄存器 %2 至 %3</source>
            <translation>Read request: address %1, registers %2 to %3</translation>
        </message>
        <message>
            <source>写入请求：地址 %1，寄存器 %2 写入 %3</source>
            <translation>Write request: address %1, register %2 = %3</translation>
        </message>
        <message>
            <source>请求</source>
            <translation>Request</translation>
        </message>
        <message>
            <source>应答：%1 个寄存器</source>
            <translation>Reply: %1 registers</translation>
        </message>
        <message>
            <source>写入的应答（回送）：寄存器 %1 = %2</source>
            <translation>Write reply (echoed): register %1 = %2</translation>
        </message>
        <message>
            <source>应答</source>
            <translation>Reply</translation>
        </message>
        <message>
            <source>模式切换命令 "QRMZ"</source>
            <translation>Mode switch command "QRMZ"</translation>
        </message>
        <message>
            <source>不需应答的帧</source>
            <translation>Frame without reply</translation>
        </message>
        <message>
            <source>异常应答：%1（代码 %2）</source>
            <translation>Exception reply: %1 (code %2)</translation>
        </message>
        <message>
            <source>损坏的应答：%1</source>
            <translation>Damaged reply: %1</translation>
        </message>
        <message>
            <source>本机回显：请求被送回</source>
            <translation>Local echo: the request came back</translation>
        </message>
        <message>
            <source>其他站的帧，已丢弃</source>
            <translation>Frame for another station, dropped</translation>
        </message>
        <message>
            <source>迟到的应答，已丢弃</source>
            <translation>Late reply, dropped</translation>
        </message>
        <message>
            <source>杂散字节，已丢弃</source>
            <translation>Stray bytes, dropped</translation>
        </message>
        <message>
            <source>时间</source>
            <translation>Time</translation>
        </message>
        <message>
            <source>方向</source>
            <translation>Dir</translation>
        </message>
        <message>
            <source>字节</source>
            <translation>Bytes</translation>
        </message>
        <message>
            <source>说明</source>
            <translation>Meaning</translation>
        </message>
        <message>
            <source>—— 已暂停：此后的帧不记入 ——</source>
            <translation>—— Paused: frames from here on are not listed ——</translation>
        </message>
        <message>
            <source>—— 继续：暂停期间 %1 帧未记入 ——</source>
            <translation>—— Resumed: %1 frames not listed while paused ——</translation>
        </message>
        <message>
            <source>无应答：%1 次尝试后仍没有应答</source>
            <translation>No answer after %1 attempts</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::LinkMonitor</name>
        <message>
            <source>（%1）</source>
            <translation> (%1)</translation>
        </message>
        <message>
            <source>，</source>
            <translation>, </translation>
        </message>
        <message>
            <source>响应时间：上次 %1 ms　平均 %2 ms　最大 %3 ms</source>
            <translation>Response time: last %1 ms, mean %2 ms, max %3 ms</translation>
        </message>
        <message>
            <source>响应时间：还没有应答</source>
            <translation>Response time: no reply yet</translation>
        </message>
        <message>
            <source>统计自 %1 起</source>
            <translation>Counted since %1</translation>
        </message>
        <message>
            <source>低延迟接收：驱动已开启</source>
            <translation>Low-latency receive: on, granted by the driver</translation>
        </message>
        <message>
            <source>低延迟接收：驱动不支持，应答按驱动的节奏到达</source>
            <translation>Low-latency receive: refused by the driver; replies come at its pace</translation>
        </message>
        <message>
            <source>链路监视</source>
            <translation>Link monitor</translation>
        </message>
        <message>
            <source>重置统计</source>
            <translation>Reset statistics</translation>
        </message>
        <message>
            <source>无应答时重试</source>
            <translation>Retry when no reply</translation>
        </message>
        <message>
            <source>请求在超时内没有应答时算作无应答，指示灯回到绿色，下一次读取会再次请求。</source>
            <translation>A request without a reply within the timeout counts as no answer: the light turns green again and the next read asks again.</translation>
        </message>
        <message>
            <source>跳过本机回显</source>
            <translation>Skip own echo</translation>
        </message>
        <message>
            <source>适配器把发出的请求送回时，先跳过它再等应答。</source>
            <translation>When the adapter sends the request back, skip it and wait for the reply.</translation>
        </message>
        <message>
            <source>帧间隔 </source>
            <translation>Frame gap </translation>
        </message>
        <message>
            <source> ms</source>
            <translation> ms</translation>
        </message>
        <message>
            <source>帧间隔 默认</source>
            <translation>Frame gap default</translation>
        </message>
        <message>
            <source>应答的字节之间停顿这么久，才算应答到此为止。USB 适配器分批送来应答时调长些。</source>
            <translation>A reply counts as ended only after its bytes pause this long. Make it longer for a USB adapter that hands replies over in batches.</translation>
        </message>
        <message>
            <source>查找设备</source>
            <translation>Find the meter</translation>
        </message>
        <message>
            <source>设备设置</source>
            <translation>Device settings</translation>
        </message>
        <message>
            <source>备份/恢复</source>
            <translation>Backup/Restore</translation>
        </message>
        <message>
            <source>%1：请求 %2　正常应答 %3　异常应答 %4　无应答 %5　损坏应答 %6　重试 %7</source>
            <translation>%1: requests %2   replies %3   exceptions %4   no answer %5   damaged %6   retries %7</translation>
        </message>
        <message>
            <source>清除</source>
            <translation>Clear</translation>
        </message>
        <message>
            <source>复制</source>
            <translation>Copy</translation>
        </message>
        <message>
            <source>保存…</source>
            <translation>Save…</translation>
        </message>
        <message>
            <source>继续</source>
            <translation>Resume</translation>
        </message>
        <message>
            <source>暂停</source>
            <translation>Pause</translation>
        </message>
        <message>
            <source>已暂停：%1 帧未记入</source>
            <translation>Paused: %1 frames not logged</translation>
        </message>
        <message>
            <source>已暂停</source>
            <translation>Paused</translation>
        </message>
        <message>
            <source>保存链路记录</source>
            <translation>Save link log</translation>
        </message>
        <message>
            <source>文本文件 (*.txt);;所有文件 (*)</source>
            <translation>Text files (*.txt);;All files (*)</translation>
        </message>
        <message>
            <source>无法保存 %1：%2</source>
            <translation>Could not save %1: %2</translation>
        </message>
        <message>
            <source>请求 %1　正常应答 %2　异常应答 %3　无应答 %4</source>
            <translation>Requests %1   Replies %2   Exceptions %3   No answer %4</translation>
        </message>
        <message>
            <source>损坏应答 %1　迟到 %2　杂散 %3　回显 %4　重试 %5</source>
            <translation>Damaged %1   Late %2   Stray %3   Echoes %4   Retries %5</translation>
        </message>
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
        <message>
            <source>损坏的应答以刚发出的请求开头：适配器把请求送回了（回显）。请勾选“跳过本机回显”。</source>
            <translation>A damaged reply begins with the request just sent: the adapter sends the request back (an echo). Tick “Skip own echo”.</translation>
        </message>
        <message>
            <source>正在记录 CSV：%1，已写 %2 行</source>
            <translation>Recording CSV: %1, %2 lines written</translation>
        </message>
        <message>
            <source>记录已停住：仪表没有应答，自动读取已停止，文件不再增加。打开“无应答时重试”可让读取继续。</source>
            <translation>The recording has stalled: the meter did not answer, automatic reading stopped, and the file gets no more lines. “Retry when no reply” keeps reading going.</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::LinkTipUpdater</name>
        <message>
            <source>未联机：还没有打开过串口</source>
            <translation>Not connected: no port opened yet</translation>
        </message>
        <message>
            <source>已联机：串口已打开，可以读取</source>
            <translation>Connected: the port is open, ready to read</translation>
        </message>
        <message>
            <source>等待应答：请求已发出，仪表还没有回答</source>
            <translation>Waiting: request sent, the meter has not answered yet</translation>
        </message>
        <message>
            <source>串口打不开或已失去</source>
            <translation>The port could not be opened or was lost</translation>
        </message>
        <message>
            <source>已断开：串口已关闭</source>
            <translation>Disconnected: the port is closed</translation>
        </message>
        <message>
            <source>选择串口号和设备ID，然后点击“联机”。</source>
            <translation>Pick the COM port and the device address, then click “Connect”.</translation>
        </message>
        <message>
            <source>点击“联机”重新打开串口。</source>
            <translation>Click “Connect” to open the port again.</translation>
        </message>
        <message>
            <source>正在等待 %1 回来，回来后自动重新打开；点击“断开”停止等待。</source>
            <translation>Waiting for %1 to come back; it is reopened by itself when it does. Click “Disconnect” to stop waiting.</translation>
        </message>
        <message>
            <source>检查串口号、连线和适配器，然后点击“断开”，再点击“联机”。</source>
            <translation>Check the COM port, the wiring and the adapter, then click “Disconnect” and “Connect”.</translation>
        </message>
        <message>
            <source>仪表没有应答；已打开无应答时重试，下一次读取会再次请求。</source>
            <translation>The meter did not answer; retry when no reply is on, the next read asks again.</translation>
        </message>
        <message>
            <source>仪表没有应答，读取已停住：点击“断开”再“联机”，或在“链路监视”中打开“无应答时重试”。</source>
            <translation>The meter did not answer and reading has stopped: click “Disconnect”, then “Connect”, or turn on “Retry when no reply” in the link monitor.</translation>
        </message>
        <message>
            <source>自 %1 起</source>
            <translation>Since %1</translation>
        </message>
        <message>
            <source>请求发出于 %1</source>
            <translation>Request sent at %1</translation>
        </message>
        <message>
            <source>上次正常应答：%1</source>
            <translation>Last good reply: %1</translation>
        </message>
        <message>
            <source>还没有正常应答</source>
            <translation>No good reply yet</translation>
        </message>
        <message>
            <source>此后损坏的应答：%1 个</source>
            <translation>Damaged replies since: %1</translation>
        </message>
        <message>
            <source>损坏的应答：%1 个</source>
            <translation>Damaged replies: %1</translation>
        </message>
        <message>
            <source>%1 秒</source>
            <translation>%1 s</translation>
        </message>
        <message>
            <source>%1 分 %2 秒</source>
            <translation>%1 min %2 s</translation>
        </message>
        <message>
            <source>%1 小时 %2 分</source>
            <translation>%1 h %2 min</translation>
        </message>
        <message>
            <source>列表中的数值是 %1 前的，仪表此后没有应答</source>
            <translation>The list's values are %1 old: the meter has not answered since</translation>
        </message>
        <message>
            <source>正在记录 CSV：%1，已写 %2 行</source>
            <translation>Recording CSV: %1, %2 lines written</translation>
        </message>
        <message>
            <source>记录已停住：自动读取随无应答停止，文件不再增加</source>
            <translation>The recording has stalled: automatic reading stopped at the unanswered request, and the file gets no more lines</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::SettingsForm</name>
        <message>
            <source>仪表拒绝：异常 %1（%2）</source>
            <translation>the meter refused: exception %1 (%2)</translation>
        </message>
        <message>
            <source>应答损坏（%1）</source>
            <translation>damaged reply (%1)</translation>
        </message>
        <message>
            <source>仪表无应答（%1 次尝试）</source>
            <translation>no answer from the meter (%1 attempts)</translation>
        </message>
        <message>
            <source>设备设置</source>
            <translation>Device settings</translation>
        </message>
        <message>
            <source>地址</source>
            <translation>Address</translation>
        </message>
        <message>
            <source>说明</source>
            <translation>Description</translation>
        </message>
        <message>
            <source>数值</source>
            <translation>Value</translation>
        </message>
        <message>
            <source>单位</source>
            <translation>Unit</translation>
        </message>
        <message>
            <source>写入上限</source>
            <translation>Limit</translation>
        </message>
        <message>
            <source>原始值</source>
            <translation>Raw</translation>
        </message>
        <message>
            <source>标识</source>
            <translation>Identity</translation>
        </message>
        <message>
            <source>测量值</source>
            <translation>Measurements</translation>
        </message>
        <message>
            <source>报警限值</source>
            <translation>Alarm limits</translation>
        </message>
        <message>
            <source>时间与显示</source>
            <translation>Time and display</translation>
        </message>
        <message>
            <source>校准</source>
            <translation>Calibration</translation>
        </message>
        <message>
            <source>状态</source>
            <translation>Status</translation>
        </message>
        <message>
            <source>写入</source>
            <translation>Write</translation>
        </message>
        <message>
            <source>全部读取</source>
            <translation>Read all</translation>
        </message>
        <message>
            <source>新数值：</source>
            <translation>New value:</translation>
        </message>
        <message>
            <source>原始值：</source>
            <translation>Raw value:</translation>
        </message>
        <message>
            <source>发送帧：</source>
            <translation>Frame:</translation>
        </message>
        <message>
            <source>正在读取地址 %1 的全部寄存器…</source>
            <translation>Reading all registers of address %1…</translation>
        </message>
        <message>
            <source>端口未打开：没有发送任何内容</source>
            <translation>Port not open: nothing sent</translation>
        </message>
        <message>
            <source>读取失败：%1</source>
            <translation>Read failed: %1</translation>
        </message>
        <message>
            <source>已读取：%1</source>
            <translation>Read at %1</translation>
        </message>
        <message>
            <source>寄存器 %1 已写入 %2，回读一致</source>
            <translation>Register %1 written with %2, read back the same</translation>
        </message>
        <message>
            <source>寄存器 %1 回读为 %2，不是写入的 %3</source>
            <translation>Register %1 read back as %2, not the %3 written</translation>
        </message>
        <message>
            <source>—</source>
            <translation>—</translation>
        </message>
        <message>
            <source>高 0x%1 低 0x%2</source>
            <translation>high 0x%1 low 0x%2</translation>
        </message>
        <message>
            <source>选择一个寄存器</source>
            <translation>Select a register</translation>
        </message>
        <message>
            <source>寄存器 %1：%2</source>
            <translation>Register %1: %2</translation>
        </message>
        <message>
            <source>先读取仪表并选择一个寄存器</source>
            <translation>Read the meter and select a register first</translation>
        </message>
        <message>
            <source>%1 低于 0：不写入（列表会写入 0）</source>
            <translation>%1 is below 0: not written (the list would write 0)</translation>
        </message>
        <message>
            <source>%1 超过写入上限 %2（原始值 %3）：不写入（列表会截为 %3）</source>
            <translation>%1 is above the limit %2 (raw %3): not written (the list would clamp to %3)</translation>
        </message>
        <message>
            <source>%1 超过写入上限 %2%3（原始值 %4）：不写入（列表会截为 %4）</source>
            <translation>%1 is above the limit %2 %3 (raw %4): not written (the list would clamp to %4)</translation>
        </message>
        <message>
            <source>改写校准值</source>
            <translation>Change calibration</translation>
        </message>
        <message>
            <source>寄存器 %1 是本仪表硬件的校准值，改错后测量值将不准。确定写入 %2？</source>
            <translation>Register %1 is this meter's hardware calibration; a wrong value makes the readings wrong. Write %2?</translation>
        </message>
        <message>
            <source>电流强制消零</source>
            <translation>Force current to zero</translation>
        </message>
        <message>
            <source>强制消零会把小于 %1 A 的电流显示为 0，一般不要设置。确定写入？</source>
            <translation>Currents below %1 A will be shown as 0; usually leave this unset. Write it?</translation>
        </message>
        <message>
            <source>离开 Modbus 模式</source>
            <translation>Leave Modbus mode</translation>
        </message>
        <message>
            <source>输出模式改为 %1 后，仪表不再应答 Modbus，直到发送模式切换命令“QRMZ”。确定写入？</source>
            <translation>With output mode %1 the meter stops answering Modbus until the mode switch command “QRMZ” is sent. Write it?</translation>
        </message>
        <message>
            <source>已取消：没有发送任何内容</source>
            <translation>Cancelled: nothing sent</translation>
        </message>
        <message>
            <source>正在写入寄存器 %1 = %2…</source>
            <translation>Writing register %1 = %2…</translation>
        </message>
        <message>
            <source>写入寄存器 %1 失败：%2</source>
            <translation>Writing register %1 failed: %2</translation>
        </message>
        <message>
            <source>寄存器 %1 已写入 %2，正在回读</source>
            <translation>Register %1 written with %2, reading back</translation>
        </message>
        <message>
            <source>寄存器 %1 已发送，但%2；正在回读</source>
            <translation>Register %1 sent, but %2; reading back</translation>
        </message>
        <message>
            <source>秒</source>
            <translation>s</translation>
        </message>
        <message>
            <source>次</source>
            <translation>times</translation>
        </message>
        <message>
            <source>“%1”不是一个数值（数字，可带小数点和小数）</source>
            <translation>'%1' is not a decimal number (digits, an optional point and decimals)</translation>
        </message>
        <message>
            <source>“%1”的小数位多于寄存器的 %2 位</source>
            <translation>'%1' has more decimals than the register holds (%2)</translation>
        </message>
        <message>
            <source>“%1”太大</source>
            <translation>'%1' is too large</translation>
        </message>
    </context>
    <context>
        <name>kvnt::tools::Tools</name>
        <message>
            <source>记录 CSV</source>
            <translation>Record CSV</translation>
        </message>
        <message>
            <source>CSV 文件 (*.csv);;所有文件 (*)</source>
            <translation>CSV files (*.csv);;All files (*)</translation>
        </message>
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
        <name>kvnt::tools::ToolsMenu</name>
        <message>
            <source>电池概览</source>
            <translation>Battery overview</translation>
        </message>
        <message>
            <source>设备设置</source>
            <translation>Device settings</translation>
        </message>
        <message>
            <source>备份/恢复</source>
            <translation>Backup/Restore</translation>
        </message>
        <message>
            <source>链路监视</source>
            <translation>Link monitor</translation>
        </message>
        <message>
            <source>记录 CSV…</source>
            <translation>Record CSV…</translation>
        </message>
        <message>
            <source>趋势图</source>
            <translation>Trend plot</translation>
        </message>
        <message>
            <source>语言 (Language)</source>
            <translation>Language</translation>
        </message>
        <message>
            <source>跟随系统</source>
            <translation>Follow the system</translation>
        </message>
        <message>
            <source>右键单击打开工具：链路监视、记录 CSV、趋势图、语言</source>
            <translation>Right click for the tools: link monitor, CSV recording, trend plot, language</translation>
        </message>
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
            <source>进程 %1</source>
            <translation>process %1</translation>
        </message>
        <message>
            <source>%2，进程 %1</source>
            <translation>%2, process %1</translation>
        </message>
        <message>
            <source>%1 正被另一个程序占用（%2）：关闭那个程序后再联机。</source>
            <translation>%1 is held by another program (%2): close that program, then connect again.</translation>
        </message>
        <message>
            <source>没有打开 %1 的权限：它只对 root 开放。请管理员把它交给 %2 组（一条 udev 规则），然后运行 sudo usermod -aG %2 $USER，再重新登录。</source>
            <translation>You may not open %1: it is open to root alone. Ask an administrator to give it to the group %2 (a udev rule), then run sudo usermod -aG %2 $USER and log in again.</translation>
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
        <message>
            <source>或输入路径：</source>
            <translation>Or type a path:</translation>
        </message>
        <message>
            <source>用此路径</source>
            <translation>Use this path</translation>
        </message>
        <message>
            <source>列表中没有的设备，如 socat 的链接或 /dev/serial/by-id/ 下的名称</source>
            <translation>A device the list lacks, such as a socat link or a name under /dev/serial/by-id/</translation>
        </message>
        <message>
            <source>已在本程序中打开</source>
            <translation>open in this program</translation>
        </message>
        <message>
            <source>COM%1：%2 已在本程序中打开。</source>
            <translation>COM%1: %2 is open in this program.</translation>
        </message>
        <message>
            <source>%1 不存在：未更改 COM%2</source>
            <translation>%1 does not exist: COM%2 is unchanged</translation>
        </message>
        <message>
            <source>%1 不是串口设备（不是字符设备）：未更改 COM%2</source>
            <translation>%1 is no serial device (not a character device): COM%2 is unchanged</translation>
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
            <translation>The port cannot be opened or was lost: click “Disconnect”, then “Connect”.</translation>
        </message>
        <message>
            <source>串口没有打开：先点击“联机”，再查找。</source>
            <translation>The port is not open: click “Connect” first, then search.</translation>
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