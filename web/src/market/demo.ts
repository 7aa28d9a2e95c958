// Synthetic market and service data: seeded, so one ticker always gives the same bars within a page.
import { tickDecimals } from "../app/catalogue";
import type {
  Analysis, BookLevel, BookSnapshot, CalendarEvent, Candle, ChatMessage, Flight, MarketEvent,
} from "../bridge/records";

export interface ScriptedEvent {
  barsBeforeLast: number;
  impact: number;
  title: string;
  category: string;
  quality: string;
  source: string;
}

export const DemoData = Object.freeze({
  barSeconds: 60,
  barCount: 5760,
  scriptedSeed: 42,
  scriptedBase: 75,
  scriptedEvents: Object.freeze<ScriptedEvent[]>([
    { barsBeforeLast: 360, impact: 0.62, title: "EIA reports surprise crude draw", category: "energy", quality: "exact", source: "EIA Weekly Petroleum Status" },
    { barsBeforeLast: 240, impact: 1.15, title: "Tanker seized near Strait of Hormuz", category: "geopolitics", quality: "minute", source: "wire report" },
    { barsBeforeLast: 120, impact: -0.7, title: "Fed signals higher-for-longer", category: "monetary", quality: "exact", source: "FOMC statement" },
    { barsBeforeLast: 50, impact: -0.95, title: "OPEC+ delegate hints at output hike", category: "supply", quality: "hour", source: "agency report" },
    { barsBeforeLast: 12, impact: 0.55, title: "Gulf Coast pipeline outage reported", category: "energy", quality: "minute", source: "operator notice" },
  ]),
});

/** Mulberry32 over a 32-bit seed: numbers in [0, 1). */
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** 32-bit FNV-1a over UTF-16 code units, unsigned. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

const r2 = (x: number) => Math.round(x * 100) / 100;
function roundTo(x: number, d: number): number {
  const f = 10 ** d;
  return Math.round(x * f) / f;
}

export interface Series {
  candles: Candle[];
  events: MarketEvent[];
}

export function generateSeries(
  seed: number, base: number, scripted: readonly ScriptedEvent[] = [], nowSeconds = Date.now() / 1000,
): Series {
  const n = DemoData.barCount;
  const first = Math.floor(nowSeconds / 60) * 60 - (n - 1) * 60;
  const at = new Map<number, ScriptedEvent>();
  for (const e of scripted) at.set(n - 1 - e.barsBeforeLast, e);
  const r = mulberry32(seed);
  const v = base * 0.0015;
  let run = base;
  const candles: Candle[] = new Array(n);
  const events: MarketEvent[] = [];
  for (let i = 0; i < n; i++) {
    const ev = at.get(i);
    const open = run;
    const move = (r() - 0.5) * v + (ev ? ev.impact : 0);
    const close = r2(open + move);
    const spread = Math.abs(move) + r() * v * 0.6;
    const high = r2(Math.max(open, close) + spread * r());
    const low = r2(Math.min(open, close) - spread * r());
    const volume = Math.round(800 + r() * 1200) + (ev ? 4000 : 0);
    const time = first + 60 * i;
    candles[i] = { time, open, high, low, close, volume };
    if (ev) {
      events.push({
        id: `evt-${i}`, time, quality: ev.quality, title: ev.title, category: ev.category, source: ev.source,
        instrument: null, reason: null, url: null, summary: null,
      });
    }
    run = close;
  }
  return { candles, events };
}

export function demoBasePrice(ticker: string): number {
  return r2(20 + (fnv1a(ticker) % 198000) / 100);
}

const barsMemo = new Map<string, Candle[]>();

/** The synthetic one-minute bars of a ticker (its catalogue symbol), made once per page. Do not mutate. */
export function demoBars(ticker: string): Candle[] {
  let bars = barsMemo.get(ticker);
  if (!bars) {
    bars = generateSeries(fnv1a(ticker), demoBasePrice(ticker)).candles;
    barsMemo.set(ticker, bars);
  }
  return bars;
}

export function demoBook(price: number, tick = 0.01): BookSnapshot {
  const t = Number.isFinite(tick) && tick > 0 ? tick : 0.01;
  const d = tickDecimals(t);
  const r = mulberry32(99);
  const bids: BookLevel[] = [];
  const asks: BookLevel[] = [];
  for (let k = 1; k <= 12; k++) {
    asks.push({ price: roundTo(price + k * t, d), size: Math.round(20 + r() * 200) });
    bids.push({ price: roundTo(price - k * t, d), size: Math.round(20 + r() * 200) });
  }
  return { last: roundTo(price, d), bids, asks };
}

/** A simulated feed that keeps moving the last bar every second; returns its stop function. */
export function demoLiveBars(ticker: string, onBar: (bar: Candle) => void): () => void {
  const bars = demoBars(ticker);
  const bar: Candle = { ...bars[bars.length - 1] };
  const r = mulberry32((fnv1a(ticker) ^ 7) >>> 0);
  const id = setInterval(() => {
    const step = (r() - 0.5) * Math.max(0.02, bar.close * 0.0004);
    bar.close = r2(bar.close + step);
    bar.high = r2(Math.max(bar.high, bar.close));
    bar.low = r2(Math.min(bar.low, bar.close));
    onBar({ ...bar });
  }, 1000);
  return () => clearInterval(id);
}

const PM = 2147483647;

export function demoForecast(bars: readonly Candle[], horizon: number): Candle[] {
  if (bars.length < 2) return [];
  const L = bars[bars.length - 1];
  let step = L.time - bars[bars.length - 2].time;
  // A zero or backward step would stack every forecast bar on one time.
  if (!(step > 0)) step = 60;
  let range = Math.abs(L.high - L.low);
  if (range === 0) range = L.close * 0.001;
  range = Math.max(Math.abs(range), 0.000001);
  let state = ((Math.floor(L.close * 1000) % PM) + PM) % PM;
  if (!Number.isFinite(state) || state === 0) state = 1;
  const r = () => {
    state = (state * 16807) % PM;
    return state / PM;
  };
  const out: Candle[] = [];
  let prev = L.close;
  const h = Math.max(0, Math.floor(horizon));
  for (let k = 0; k < h; k++) {
    const open = prev;
    const close = roundTo(open + (r() - 0.5) * range * 0.8, 6);
    const high = Math.max(open, close) + r() * range * 0.4;
    const low = Math.min(open, close) - r() * range * 0.4;
    out.push({ time: L.time + step * (k + 1), open, high, low, close, volume: L.volume });
    prev = close;
  }
  return out;
}

/** The scripted series' events, timed from the page's load. */
const scripted = generateSeries(DemoData.scriptedSeed, DemoData.scriptedBase, DemoData.scriptedEvents);

export function demoEvents(): MarketEvent[] {
  return scripted.events.map((e) => ({ ...e }));
}

export function demoCalendar(t = Math.floor(Date.now() / 1000)): CalendarEvent[] {
  const row = (dt: number, currency: string, title: string, impact: string, forecast: string, previous: string) =>
    ({ time: t + dt, currency, title, impact, forecast, previous });
  return [
    row(-10_800, "USD", "FOMC Member Speaks", "Low", "", ""),
    row(7_200, "USD", "Crude Oil Inventories", "Medium", "-1.2M", "0.6M"),
    row(100_800, "USD", "Core CPI m/m", "High", "0.3%", "0.4%"),
    row(100_800, "USD", "CPI y/y", "High", "3.1%", "3.4%"),
    row(190_800, "EUR", "ECB Main Refinancing Rate", "High", "4.25%", "4.25%"),
    row(194_400, "USD", "Unemployment Claims", "Medium", "215K", "212K"),
    row(277_200, "USD", "Non-Farm Payrolls", "High", "180K", "175K"),
  ];
}

export function demoFlights(): Flight[] {
  const f = (icao24: string, callsign: string, lat: number, lon: number, heading: number, altitude: number, velocity: number, category: string): Flight =>
    ({ icao24, callsign, lat, lon, heading, altitude, velocity, on_ground: false, category });
  return [
    f("a12bc3", "UAL245", 40.6, -73.8, 65, 10600, 242, "airline"),
    f("b21fd9", "BAW117", 51.4, -2.1, 95, 11200, 250, "airline"),
    f("c98aa1", "UAE201", 25.2, 55.3, 300, 9800, 235, "airline"),
    f("d33b18", "SIA322", 1.36, 103.9, 20, 11000, 248, "airline"),
    f("e44c27", "QFA12", -33.9, 151.2, 80, 10400, 240, "airline"),
    f("f55d36", "AAL88", 32.8, -96.8, 250, 10900, 246, "airline"),
    f("0a7b21", "N512SR", 34.1, -118.3, 200, 2400, 75, "other"),
    f("3c1d44", "N90AF", 41.2, -73.5, 30, 3100, 110, "other"),
  ];
}

export const PREVIEW_NOTE = "(preview: run a local model to see the real panel)";

export function demoAnalysis(contract: string): Analysis {
  const n = (t: string) => `${t} ${PREVIEW_NOTE}`;
  return {
    contract,
    analysts: [
      { role: "Fundamentals Analyst", text: n("Inventories drawing and OPEC discipline holding; the physical balance leans tight.") },
      { role: "Sentiment Analyst", text: n("Positioning is moderately long and risk appetite is steady, no crowding extreme yet.") },
      { role: "News / Macro Analyst", text: n("Hormuz headlines add a geopolitical bid; the Fed's tone is the offsetting macro risk.") },
      { role: "Technical Analyst", text: n("Trend up, momentum cooling into resistance; watch the prior swing high.") },
    ],
    bull: n("Tight balance plus a geopolitical premium argue for upside continuation."),
    bear: n("A demand wobble and a hawkish Fed could cap and reverse the move."),
    decision: n("LONG, medium conviction, intraday-to-swing: fundamentals and the premium outweigh the macro risk."),
    risk: n("Biggest risk is a Fed-driven dollar spike. Half size, stop below the breakout."),
  };
}

export function demoChatReply(messages: readonly ChatMessage[]): string {
  let q = "";
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i]?.role === "user") {
      q = String(messages[i].content ?? "").trim().slice(0, 80);
      break;
    }
  }
  const what = q ? `"${q}"` : "your question";
  return "I'm the tickvane desk agent, but no local model is connected. Run one (Download & run in Local AI, or point to your own server) and I'll reason about "
    + what + " through the desk's lenses: fundamentals, technicals, macro, and risk. Nothing you ask leaves this machine.";
}
