// Bar replay of one chart pane: the state machine (start choices, stepping, seeking, playback) and the frame
// planner that decides how the chart follows the replay position. Pure apart from the playback timer, so the
// rules run in Node with fake timers and an injected random source.
import type { Candle } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import { firstAtOrAfter } from "../library/displayPlan";

export type ReplaySpeed = 1 | 2 | 4;

export interface ReplayState {
  /** Index into the pane's display bars, 0 the oldest. */
  position: number;
  playing: boolean;
  speed: ReplaySpeed;
}

/** What was last shown in the current replay, to tell a single step forward from any other move. */
export interface ReplayFrame {
  position: number;
  symbol: string;
  interval: number;
}

/** A frame with the bar the chart was given at its position. */
export interface ShownFrame extends ReplayFrame {
  bar?: Candle;
}

/** `i` rounded and held between 0 and the last of `n` bars. */
export function holdIndex(i: number, n: number): number {
  if (n <= 0) return 0;
  const r = Math.round(Number.isFinite(i) ? i : 0);
  return Math.min(n - 1, Math.max(0, r));
}

/** Between 10 % and 85 % of the history: lo … hi − 1, or the middle when that range is empty. */
export function randomStart(n: number, random: () => number): number {
  const lo = Math.floor(0.1 * n);
  const hi = Math.floor(0.85 * n);
  if (hi > lo) return lo + Math.floor(random() * (hi - lo));
  return Math.floor(n / 2);
}

/** 00:00 UTC of a "YYYY-MM-DD" date in Unix seconds; undefined for an empty or impossible date. */
export function utcDayStart(text: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return undefined;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const ms = Date.UTC(y, mo - 1, d);
  const back = new Date(ms);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return undefined;
  return ms / 1000;
}

/** The first display bar at or after 00:00 UTC of the date, the last bar when none is; undefined for a bad date. */
export function dateStart(bars: readonly Pick<Candle, "time">[], text: string): number | undefined {
  const t = utcDayStart(text);
  if (t === undefined || bars.length === 0) return undefined;
  const i = firstAtOrAfter(bars as readonly Candle[], t);
  return i < bars.length ? i : bars.length - 1;
}

export function nextSpeed(s: ReplaySpeed): ReplaySpeed {
  return s === 1 ? 2 : s === 2 ? 4 : 1;
}

/** Playback period: 1,000, 500 and 250 ms at speeds 1, 2 and 4, never shorter than 60 ms. */
export function replayDelay(speed: number): number {
  return Math.max(60, 1000 / speed);
}

export interface ReplayDeps {
  /** The replay starts: the Replay account becomes active and the chart's applied key is "replay". */
  begin: () => void;
  /** The replay ends: the previous account comes back and the next display is a full load. */
  end: () => void;
  random?: () => number;
}

/**
 * The page-wide Replay account shared by every pane that replays: it becomes active with each start and the
 * account active before comes back only when the last replaying pane exits, so one pane's Exit never sends
 * another replay's orders and marks to a real account.
 */
export class ReplayAccount {
  private readonly owners = new Set<object>();
  constructor(private readonly store: { beginReplay(): void; endReplay(): void }) {}

  begin(owner: object): void {
    this.owners.add(owner);
    this.store.beginReplay();
  }

  end(owner: object): void {
    if (!this.owners.delete(owner) || this.owners.size > 0) return;
    this.store.endReplay();
  }
}

export interface ReplayView {
  state: ReplayState | null;
  picking: boolean;
}

/**
 * `ReplayMode` of one pane. Off or {position, playing, speed}; pick mode; the playback timer, restarted
 * whenever playing, the speed or the number of display bars changes.
 */
export class ReplayMode {
  private view: ReplayView = { state: null, picking: false };
  private count = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly watchers = new Set<() => void>();
  /** The last frame shown; a new replay starts without one. */
  lastFrame: ShownFrame | null = null;

  constructor(private readonly deps: ReplayDeps) {}

  get snapshot(): ReplayView {
    return this.view;
  }

  get running(): boolean {
    return this.view.state !== null;
  }

  subscribe(cb: () => void): () => void {
    this.watchers.add(cb);
    return () => this.watchers.delete(cb);
  }

  /** The number of display bars the position counts in. */
  setBarCount(n: number): void {
    if (n === this.count) return;
    this.count = n;
    this.restartTimer();
  }

  /** Starts paused at speed 1 at `i`, held within the bars; nothing without bars. */
  start(i: number): void {
    if (this.count <= 0) return;
    this.deps.begin();
    this.lastFrame = null;
    this.set({ state: { position: holdIndex(i, this.count), playing: false, speed: 1 }, picking: false });
  }

  startFirst(): void {
    this.start(0);
  }

  startRandom(): void {
    this.start(randomStart(this.count, this.deps.random ?? Math.random));
  }

  /** Start at the first bar of a date (or the last bar); an empty or invalid date does nothing. */
  startAtDate(bars: readonly Pick<Candle, "time">[], text: string): void {
    const i = dateStart(bars, text);
    if (i !== undefined) this.start(i);
  }

  setPicking(on: boolean): void {
    if (on === this.view.picking) return;
    this.set({ ...this.view, picking: on });
  }

  /** A click in pick mode: starts at the bar's index, or only ends pick mode when it found none. */
  pick(index: number | undefined): void {
    if (index === undefined || !Number.isFinite(index)) {
      this.setPicking(false);
      return;
    }
    this.start(index);
  }

  exit(): void {
    if (!this.running) return;
    this.lastFrame = null;
    this.set({ state: null, picking: false });
    this.deps.end();
  }

  step(d: -1 | 1): void {
    const s = this.view.state;
    if (!s) return;
    this.set({ ...this.view, state: { ...s, position: holdIndex(s.position + d, this.count), playing: false } });
  }

  seek(i: number): void {
    const s = this.view.state;
    if (!s) return;
    this.set({ ...this.view, state: { ...s, position: holdIndex(i, this.count) } });
  }

  togglePlay(): void {
    const s = this.view.state;
    if (!s) return;
    this.set({ ...this.view, state: { ...s, playing: !s.playing } });
  }

  cycleSpeed(): void {
    const s = this.view.state;
    if (!s) return;
    this.set({ ...this.view, state: { ...s, speed: nextSpeed(s.speed) } });
  }

  /** The pane goes: a running replay ends so the Replay account is not left active. */
  dispose(): void {
    this.exit();
    this.stopTimer();
    this.watchers.clear();
  }

  private advance(): void {
    const s = this.view.state;
    if (!s || !s.playing) return;
    if (s.position >= this.count - 1) this.set({ ...this.view, state: { ...s, playing: false } });
    else this.set({ ...this.view, state: { ...s, position: s.position + 1 } });
  }

  private set(v: ReplayView): void {
    const before = this.view.state;
    this.view = v;
    const after = v.state;
    if (before?.playing !== after?.playing || before?.speed !== after?.speed) this.restartTimer();
    for (const w of [...this.watchers]) w();
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private restartTimer(): void {
    this.stopTimer();
    const s = this.view.state;
    if (!s?.playing) return;
    this.timer = setInterval(() => this.advance(), replayDelay(s.speed));
  }
}

// ---- what the chart shows ----

export type ReplayPlan =
  | { kind: "none" }
  /** Exactly one bar forward: the new bar is appended. */
  | { kind: "append"; bar: Candle }
  /** Same position, its bar changed (live bars merged into the replayed bar at the newest position). */
  | { kind: "update"; bar: Candle }
  /** Anything else: the chart's data is replaced with the bars up to the position. */
  | { kind: "replace"; bars: readonly Candle[] };

/**
 * The frame for `position` in `display` after `last` was shown; the position is held within the display
 * bars. Without display bars nothing is shown and the last frame stays.
 */
export function planReplayFrame(
  last: ShownFrame | null, position: number, symbol: string, interval: number, display: readonly Candle[],
): { plan: ReplayPlan; frame: ShownFrame | null } {
  const n = display.length;
  if (n === 0) return { plan: { kind: "none" }, frame: last };
  const p = holdIndex(position, n);
  const bar = display[p];
  const frame = { position: p, symbol, interval, bar };
  const same = last !== null && last.symbol === symbol && last.interval === interval;
  if (same && p === last.position + 1) return { plan: { kind: "append", bar }, frame };
  if (same && p === last.position && last.bar) {
    if (sameBar(last.bar, bar)) return { plan: { kind: "none" }, frame };
    if (last.bar.time === bar.time) return { plan: { kind: "update", bar }, frame };
  }
  return { plan: { kind: "replace", bars: display.slice(0, p + 1) }, frame };
}

function sameBar(a: Candle, b: Candle): boolean {
  return a.time === b.time && a.open === b.open && a.high === b.high && a.low === b.low && a.close === b.close && a.volume === b.volume;
}

/** The one-minute bars a script may see during replay: none later than the bar at the position ends. */
export function barsUpTo(bars: readonly Candle[], end: number): readonly Candle[] {
  const i = firstAtOrAfter(bars, end);
  return i >= bars.length ? bars : bars.slice(0, i);
}

/** Hands a replay frame to the chart; `nudge` asks the web view to repaint after a one-bar change. */
export function showReplayFrame(chart: PaneChart, plan: ReplayPlan, ticker: string, priceDecimals: number, interval: number, nudge: () => void): void {
  if (plan.kind === "replace") {
    chart.clearData();
    chart.setPeriod(interval);
    chart.setDecimals(ticker, priceDecimals, 0);
    chart.replaceData(plan.bars);
  } else if (plan.kind === "append" || plan.kind === "update") {
    chart.updateBar(plan.bar);
    nudge();
  }
}
