'use strict';
// The battery page: every meter's card, kept live from the event stream, its trend drawn here.

const TEXTS = {
  en: {
    title: 'Battery', meter: 'Meter', voltage: 'Voltage', current: 'Current', power: 'Power',
    temperature: 'Temperature', timeToGo: 'Time to go', remaining: 'Remaining', trend: 'Last hour',
    limitsAndExtremes: 'Limits and extremes', low: 'Low', high: 'High', extremes: 'Extremes since',
    settings: 'Settings', register: 'Register', value: 'Value', token: 'Token', write: 'Write',
    confirm: 'I know this register can spoil the readings or silence the meter',
    answering: 'answering', 'not-answering': 'not answering', 'line-lost': 'line lost', waiting: 'waiting',
    live: 'live', connecting: 'connecting…', down: 'kvnt unreachable',
    discharging: 'discharging', charging: 'charging', idle: 'idle',
    toEmpty: 'to empty', toFull: 'to full', noValues: 'no values yet',
    age: (s) => 'values ' + s + ' old', seconds: 's', minutes: 'min', hours: 'h',
    lowestCharge: 'Lowest charge', highestVoltage: 'Highest voltage', lowestVoltage: 'Lowest voltage',
    highestDischarge: 'Highest discharge', highestCharge: 'Highest charge current',
    highestTemperature: 'Highest temperature', none: 'none yet', range: (a, b) => 'from ' + a + ' to ' + b,
    writing: 'writing…', confirmFirst: 'Tick the box to confirm this write first.',
  },
  zh: {
    title: '电池', meter: '仪表', voltage: '电压', current: '电流', power: '功率',
    temperature: '温度', timeToGo: '剩余时间', remaining: '剩余容量', trend: '最近一小时',
    limitsAndExtremes: '报警限值与极值', low: '下限', high: '上限', extremes: '极值，自',
    settings: '设置', register: '寄存器', value: '数值', token: '令牌', write: '写入',
    confirm: '我知道此寄存器可能使读数失准或使仪表不再应答',
    answering: '应答中', 'not-answering': '无应答', 'line-lost': '线路断开', waiting: '等待中',
    live: '实时', connecting: '连接中…', down: '无法连接 kvnt',
    discharging: '放电', charging: '充电', idle: '静置',
    toEmpty: '至放空', toFull: '至充满', noValues: '尚无数值',
    age: (s) => '数值来自 ' + s + '前', seconds: '秒', minutes: '分', hours: '小时',
    lowestCharge: '最低电量', highestVoltage: '最高电压', lowestVoltage: '最低电压',
    highestDischarge: '最大放电电流', highestCharge: '最大充电电流',
    highestTemperature: '最高温度', none: '暂无', range: (a, b) => a + ' 至 ' + b,
    writing: '写入中…', confirmFirst: '请先勾选确认框。',
  },
};
const LANGUAGE = (navigator.languages && navigator.languages[0] || navigator.language || 'en')
  .toLowerCase().startsWith('zh') ? 'zh' : 'en';
const T = TEXTS[LANGUAGE];
const STALE_MS = 10000;
const TREND_MS = 3600 * 1000;
const SERIES = [
  { key: 'voltage', index: 1, unit: 'V', colour: '#1f6feb' },
  { key: 'current', index: 2, unit: 'A', colour: '#d73a49' },
  { key: 'power', index: 3, unit: 'W', colour: '#8250df' },
  { key: 'temperature', index: 4, unit: '°C', colour: '#bf8700' },
];

const cards = new Map(); // id -> { element, meter, receivedAt, points }

function field(card, name) { return card.element.querySelector('[data-field="' + name + '"]'); }
function setText(element, text) { if (element && element.textContent !== text) element.textContent = text; }

function translate(root) {
  for (const element of root.querySelectorAll('[data-text]')) {
    const text = T[element.dataset.text];
    if (typeof text === 'string') element.textContent = text;
  }
}

function shown(value) { return value ? value.text + (value.unit ? ' ' + value.unit : '') : '–'; }

function duration(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 120) return s + ' ' + T.seconds;
  if (s < 7200) return Math.round(s / 60) + ' ' + T.minutes;
  return (s / 3600).toFixed(1) + ' ' + T.hours;
}

function cardFor(id) {
  let card = cards.get(id);
  if (card) return card;
  const element = document.getElementById('card').content.firstElementChild.cloneNode(true);
  element.dataset.id = String(id);
  translate(element);
  document.getElementById('meters').appendChild(element);
  card = { element, meter: null, receivedAt: 0, points: [] };
  cards.set(id, card);
  setText(field(card, 'id'), String(id));
  loadHistory(card, id);
  return card;
}

function update(meter) {
  const card = cardFor(meter.id);
  const before = card.meter;
  card.meter = meter;
  card.receivedAt = Date.now();
  const link = field(card, 'link');
  link.dataset.state = meter.link;
  setText(link, T[meter.link] || meter.link);
  setText(field(card, 'problem'), meter.link === 'answering' ? '' : meter.problem);
  const v = meter.values;
  if (v) {
    for (const key of ['voltage', 'current', 'power', 'temperature', 'remaining_ah', 'capacity_ah',
      'state_of_charge', 'voltage_high', 'voltage_low', 'current_high', 'current_low',
      'temperature_high', 'temperature_low']) setText(field(card, key), shown(v[key]));
    const soc = v.state_of_charge ? Math.min(100, Math.max(0, v.state_of_charge.value)) : 0;
    field(card, 'soc-fill').style.width = soc + '%';
    setText(field(card, 'direction'), T[meter.direction] || '');
    const left = meter.timeToGo;
    setText(field(card, 'timeToGo'), left
      ? duration(left.minutes * 60000) + ' ' + (left.kind === 'to-empty' ? T.toEmpty : T.toFull) : '–');
    showExtremes(card, meter.extremes);
    if (meter.point && (!before || before.at !== meter.at)) addPoint(card, meter.point);
  }
  showAge(card);
}

function showExtremes(card, extremes) {
  if (!extremes) return;
  setText(field(card, 'since'), new Date(extremes.since).toLocaleString(LANGUAGE));
  const units = { lowestCharge: '%', highestVoltage: 'V', lowestVoltage: 'V', highestDischarge: 'A',
    highestCharge: 'A', highestTemperature: '°C' };
  const list = field(card, 'extremes');
  const items = [];
  for (const key of Object.keys(units)) {
    const mark = extremes[key];
    items.push(T[key] + ': ' + (mark ? mark.value + ' ' + units[key] + ' (' +
      new Date(mark.at).toLocaleString(LANGUAGE) + ')' : T.none));
  }
  if (list.childElementCount !== items.length) {
    list.replaceChildren(...items.map(() => document.createElement('li')));
  }
  items.forEach((text, n) => setText(list.children[n], text));
}

function showAge(card) {
  const meter = card.meter;
  const age = field(card, 'age');
  if (!meter || meter.at === null) {
    setText(age, T.noValues);
    age.classList.add('stale');
    return;
  }
  // The server's own clock stamps both times: the page's clock may be off by any amount.
  const ms = meter.now - meter.at + (Date.now() - card.receivedAt);
  setText(age, T.age(duration(ms)));
  age.classList.toggle('stale', ms > STALE_MS || meter.link !== 'answering');
}

function addPoint(card, point) {
  const points = card.points;
  if (points.length && points[points.length - 1][0] >= point[0]) {
    if (points[points.length - 1][0] === point[0]) return;
    points.length = 0; // the clock went back
  }
  points.push(point);
  while (points.length && points[0][0] < point[0] - TREND_MS) points.shift();
  draw(card);
}

async function loadHistory(card, id) {
  try {
    const response = await fetch('api/history?id=' + id, { cache: 'no-store' });
    if (!response.ok) return;
    const history = await response.json();
    const newer = card.points.filter((p) => !history.points.length || p[0] > history.points[history.points.length - 1][0]);
    card.points = history.points.concat(newer);
    draw(card);
  } catch (error) {
    // The stream shows kvnt as unreachable; the trend fills from the stream's points meanwhile.
  }
}

function draw(card) {
  const canvas = field(card, 'trend');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(200, Math.round(canvas.clientWidth * ratio)) || 600;
  const height = Math.round(width * 0.55);
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const points = card.points;
  canvas.dataset.points = String(points.length);
  const end = points.length ? points[points.length - 1][0] : Date.now();
  // Less than an hour so far fills the width, so that the first minutes show as more than a line.
  const start = points.length ? Math.max(end - TREND_MS, points[0][0]) : end - TREND_MS;
  const span = Math.max(end - start, 1);
  const rowHeight = height / SERIES.length;
  const font = Math.round(11 * ratio);
  const said = [];
  g.font = font + 'px system-ui, sans-serif';
  g.textBaseline = 'top';
  SERIES.forEach((series, row) => {
    const top = row * rowHeight + 2 * ratio;
    const bottom = (row + 1) * rowHeight - 4 * ratio;
    const values = points.map((p) => p[series.index]).filter((x) => x !== null);
    let low = Math.min(...values), high = Math.max(...values);
    if (!values.length) { low = 0; high = 1; }
    const label = !values.length ? '–' : high - low < 1e-9 ? String(low) : low.toFixed(2) + '…' + high.toFixed(2);
    if (high - low < 1e-9) { low -= 0.5; high += 0.5; }
    g.strokeStyle = '#8884';
    g.lineWidth = ratio;
    g.beginPath(); g.moveTo(0, bottom); g.lineTo(width, bottom); g.stroke();
    g.fillStyle = series.colour;
    g.fillText(T[series.key] + ' ' + label + ' ' + series.unit, 4 * ratio, top);
    said.push(T[series.key] + ' ' + label + ' ' + series.unit);
    g.strokeStyle = series.colour;
    g.lineWidth = 1.5 * ratio;
    g.beginPath();
    let previous = null;
    for (const p of points) {
      if (p[series.index] === null) { previous = null; continue; }
      const x = (p[0] - start) / span * width;
      const y = bottom - (p[series.index] - low) / (high - low) * (bottom - top - font - 2 * ratio);
      // A gap of more than a minute is left open: no reply then, and no line drawn across it.
      if (previous === null || p[0] - previous > 60000) g.moveTo(x, y); else g.lineTo(x, y);
      previous = p[0];
    }
    g.stroke();
  });
  // What is drawn, in words, for a screen reader.
  canvas.setAttribute('aria-label', T.trend + ': ' + said.join('; '));
}

function setStream(state) {
  const badge = document.getElementById('stream');
  badge.dataset.state = state;
  setText(badge, T[state]);
}

function listen() {
  const events = new EventSource('api/events');
  events.addEventListener('open', () => setStream('live'));
  events.addEventListener('meter', (event) => update(JSON.parse(event.data)));
  // EventSource tries again by itself (after the server's retry time); the page says so meanwhile.
  events.addEventListener('error', () => setStream(events.readyState === EventSource.CLOSED ? 'down' : 'connecting'));
}

async function setUpSettings() {
  let config;
  try {
    const response = await fetch('api/config', { cache: 'no-store' });
    config = await response.json();
  } catch (error) {
    return;
  }
  if (!config.writes) return;
  const section = document.getElementById('settings');
  const ids = document.getElementById('write-id');
  const registers = document.getElementById('write-register');
  const value = document.getElementById('write-value');
  const confirmRow = document.getElementById('write-confirm-row');
  const confirm = document.getElementById('write-confirm');
  const range = document.getElementById('write-range');
  const result = document.getElementById('write-result');
  for (const id of config.ids) ids.add(new Option(String(id), String(id)));
  for (const r of config.settings) registers.add(new Option(r.register + ' ' + (LANGUAGE === 'zh' ? r.remark : r.name), String(r.register)));
  const chosen = () => config.settings.find((r) => String(r.register) === registers.value);
  const showRules = () => {
    const r = chosen();
    if (!r) return;
    setText(range, T.range('0', r.limit) + (r.unit ? ' ' + r.unit : ''));
    confirmRow.hidden = !r.guarded;
    confirm.checked = false;
  };
  registers.addEventListener('change', showRules);
  showRules();
  document.getElementById('write-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const r = chosen();
    // The server refuses it too; asked here first, nothing leaves the page unconfirmed.
    if (r.guarded && !confirm.checked) {
      setText(result, T.confirmFirst);
      return;
    }
    setText(result, T.writing);
    try {
      const response = await fetch('api/write', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + document.getElementById('write-token').value },
        body: JSON.stringify({ id: Number(ids.value), register: r.register, value: value.value, confirm: r.guarded && confirm.checked }),
      });
      const answer = await response.json();
      setText(result, answer.message);
      result.dataset.ok = String(response.ok);
    } catch (error) {
      setText(result, T.down);
    }
    confirm.checked = false;
  });
  section.hidden = false;
}

document.documentElement.lang = LANGUAGE === 'zh' ? 'zh-CN' : 'en';
document.title = 'kvnt · ' + T.title;
translate(document);
setStream('connecting');
listen();
setUpSettings();
setInterval(() => { for (const card of cards.values()) showAge(card); }, 1000);
window.addEventListener('resize', () => { for (const card of cards.values()) draw(card); });
