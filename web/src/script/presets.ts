/** A ready-made, editable indicator script. */
export interface ScriptPreset {
  name: string;
  source: string;
}

const EMA_RIBBON = `// EMA ribbon: fast, medium and slow exponential averages of the close.
// Lines fanned out in order show a strong trend; a tangle shows none.
plot(ema(close, 8), { color: '#26a69a', width: 1.5 });
plot(ema(close, 21), { color: '#42a5f5', width: 1.5 });
plot(ema(close, 55), { color: '#ab47bc', width: 1.5 });
`;

const RANGE_BOX = `// Range box: the high and low of the last 30 bars as a shaded box.
// box(from, to, top, bottom, opts) shades a price range between two bar indexes.
// label(index, price, text, opts) writes a tag at a bar and price.
var look = 30;
var n = nbars;
var top = highest(high, look)[n - 1];
var bottom = lowest(low, look)[n - 1];
box(n - look, n - 1, top, bottom, { color: '#42a5f5', opacity: 0.08 });
label(n - 1, top, top.toFixed(2), { color: '#26a69a', position: 'above' });
label(n - 1, bottom, bottom.toFixed(2), { color: '#ef5350', position: 'below' });
`;

const MACD = `// MACD: the gap between a 12- and a 26-bar EMA of the close, with its 9-bar signal line.
// pane('separate') draws in a pane of its own; hist(series) draws columns from zero.
// Columns above zero mean the MACD line is above its signal.
pane('separate');
var fast = ema(close, 12);
var slow = ema(close, 26);
var macd = fast.map(function (v, i) { return v - slow[i]; });
var signal = ema(macd, 9);
var histogram = macd.map(function (v, i) { return v - signal[i]; });
hist(histogram, { color: '#3a4150' });
plot(macd, { color: '#42a5f5', width: 1.5 });
plot(signal, { color: '#f0b429', width: 1.5 });
hline(0, { color: '#5c6b7a' });
`;

const SYMBOL_SPREAD = `// Symbol spread: this chart's close minus the close of another instrument.
// symbol('NQ') returns that instrument's bars, fetched in advance and aligned to this chart's bars.
// Change the ticker to any other (ES, AAPL, BTC).
pane('separate');
var other = symbol('NQ');
var spread = close.map(function (c, i) { return c - other.close[i]; });
plot(spread, { color: '#42a5f5', width: 1.5 });
hline(0, { color: '#5c6b7a' });
`;

const CVD = `// CVD: cumulative volume delta, the running sum of buying minus selling aggressor volume.
// cvd and delta come from the trade tape: futures only, flat on stocks and FX.
// A new price high without a new cvd high can lead a reversal.
pane('separate');
plot(cvd, { color: '#26a69a', width: 1.5 });
hline(0, { color: '#5c6b7a' });
`;

const VWAP = `// VWAP: the volume-weighted average price, restarted each day at 00:00 UTC.
// Price above it favours buyers, below it sellers.
plot(vwap(high, low, close, volume), { color: '#f0b429', width: 2 });
`;

const SUPERTREND = `// Supertrend (ATR length 10, factor 3): a trailing stop that flips with the trend.
// Green below price in an up-trend, red above it in a down-trend; arrows mark the flips.
var a = atr(high, low, close, 10);
var factor = 3;
var upLine = [], downLine = [], buy = [], sell = [];
var upper = NaN, lower = NaN, dir = 1;
for (var i = 0; i < nbars; i++) {
  var basisUp = hl2[i] - factor * a[i];
  var basisDn = hl2[i] + factor * a[i];
  var prev = dir;
  var fresh = i === 0 || isNaN(a[i]);
  if (fresh) {
    upper = basisDn;
    lower = basisUp;
    dir = 1;
  } else {
    lower = close[i - 1] > lower ? Math.max(basisUp, lower) : basisUp;
    upper = close[i - 1] < upper ? Math.min(basisDn, upper) : basisDn;
    if (dir === 1 && close[i] < lower) dir = -1;
    else if (dir === -1 && close[i] > upper) dir = 1;
  }
  var line = dir === 1 ? lower : upper;
  upLine.push(dir === 1 ? line : NaN);
  downLine.push(dir === -1 ? line : NaN);
  buy.push(!fresh && prev === -1 && dir === 1 ? 1 : 0);
  sell.push(!fresh && prev === 1 && dir === -1 ? 1 : 0);
}
plot(upLine, { color: '#26a69a', width: 2 });
plot(downLine, { color: '#ef5350', width: 2 });
plotshape(buy, { text: '▲', color: '#26a69a', position: 'below' });
plotshape(sell, { text: '▼', color: '#ef5350', position: 'above' });
`;

const RSI_LEVELS = `// RSI levels: the 14-bar relative strength index with 70 and 30 bands.
// pane('separate') gives it a pane of its own; hline(value) draws a fixed level.
// Above 70 reads overbought, below 30 oversold.
pane('separate');
plot(rsi(close, 14), { color: '#42a5f5', width: 1.5 });
hline(70, { color: '#ef5350' });
hline(30, { color: '#26a69a' });
`;

const ATR = `// ATR: the 14-bar average true range, how far price typically travels in one bar.
// Rising ATR means widening swings; use it to size stops.
pane('separate');
plot(atr(high, low, close, 14), { color: '#f0b429', width: 1.5 });
`;

const KELTNER = `// Keltner Channels: a 20-bar EMA of the close with bands two 10-bar ATRs away.
// Closes outside a band show unusual strength or weakness.
var basis = ema(close, 20);
var a = atr(high, low, close, 10);
var upper = basis.map(function (b, i) { return b + 2 * a[i]; });
var lower = basis.map(function (b, i) { return b - 2 * a[i]; });
plot(upper, { color: '#ef5350', width: 1 });
plot(basis, { color: '#42a5f5', width: 1 });
plot(lower, { color: '#26a69a', width: 1 });
`;

const DONCHIAN = `// Donchian Channels: the highest high and lowest low of the last 20 bars, and their middle.
// A close through the upper or lower line is a breakout.
var hi = highest(high, 20);
var lo = lowest(low, 20);
var mid = hi.map(function (h, i) { return (h + lo[i]) / 2; });
plot(hi, { color: '#ef5350', width: 1 });
plot(mid, { color: '#787b86', width: 1 });
plot(lo, { color: '#26a69a', width: 1 });
`;

const ICHIMOKU = `// Ichimoku Cloud (9, 26, 52, displacement 26): conversion and base lines, the two cloud spans, the lagging close.
// Price above the cloud reads bullish, below it bearish.
// The cloud's projection beyond the last bar is not drawn: the chart has no bars after the last one.
function midpoint(n) {
  var h = highest(high, n), l = lowest(low, n);
  return h.map(function (v, i) { return (v + l[i]) / 2; });
}
var tenkan = midpoint(9);
var kijun = midpoint(26);
var rawA = tenkan.map(function (v, i) { return (v + kijun[i]) / 2; });
var rawB = midpoint(52);
// The spans stand 26 bars ahead, the lagging close 26 bars back; NaN where no bar is there.
var shift = 26, pad = [];
for (var i = 0; i < shift && i < nbars; i++) pad.push(NaN);
var spanA = pad.concat(rawA).slice(0, nbars);
var spanB = pad.concat(rawB).slice(0, nbars);
var chikou = close.slice(shift).concat(pad);
plot(tenkan, { color: '#42a5f5', width: 1 });
plot(kijun, { color: '#ef5350', width: 1 });
plot(spanA, { color: '#26a69a', width: 1 });
plot(spanB, { color: '#ab47bc', width: 1 });
plot(chikou, { color: '#787b86', width: 1 });
`;

/** The built-in presets, in the order the Indicators dialog shows them. */
export const SCRIPT_PRESETS: readonly ScriptPreset[] = [
  { name: "EMA ribbon", source: EMA_RIBBON },
  { name: "Range box", source: RANGE_BOX },
  { name: "MACD", source: MACD },
  { name: "Symbol spread", source: SYMBOL_SPREAD },
  { name: "CVD", source: CVD },
  { name: "VWAP", source: VWAP },
  { name: "Supertrend", source: SUPERTREND },
  { name: "RSI levels", source: RSI_LEVELS },
  { name: "ATR", source: ATR },
  { name: "Keltner Channels", source: KELTNER },
  { name: "Donchian Channels", source: DONCHIAN },
  { name: "Ichimoku Cloud", source: ICHIMOKU },
];

/** The placeholder of an empty code editor. */
export const EDITOR_PLACEHOLDER = "plot(ema(close, 20), { color: '#26a69a' });";

/** The template of a blank script. */
export const BLANK_SCRIPT: ScriptPreset = { name: "Custom", source: EDITOR_PLACEHOLDER + "\n" };
