import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import type { Candle } from "../../bridge/records";
import { AccountsStore, REPLAY_ID } from "../../trading/accounts/accounts";
import { MemoryStorage } from "../../trading/accounts/testkit";
import { LiveMerger, mergeBar } from "../library/liveMerge";
import { planDisplay } from "../library/displayPlan";
import { barsUpTo, dateStart, planReplayFrame, randomStart, ReplayAccount, ReplayMode, type ShownFrame } from "./replay";
import { fillGaps, resampleBars } from "../library/resample";

const bar = (time: number, close = 100): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });
const series = (n: number, step = 60, t0 = 1_767_225_600): Candle[] => Array.from({ length: n }, (_, i) => bar(t0 + i * step, 100 + i));

function replayMode(n: number, random = () => 0.5) {
  const calls: string[] = [];
  const m = new ReplayMode({ begin: () => calls.push("begin"), end: () => calls.push("end"), random });
  m.setBarCount(n);
  return { m, calls, pos: () => m.snapshot.state?.position, playing: () => m.snapshot.state?.playing };
}

describe("starting a replay", () => {
  it.each([
    [100, 0, 10],
    [100, 0.5, 47],
    [100, 0.999999, 84],
    [1, 0.7, 0],
    [5, 0.9, 3],
  ])("a random bar of %i bars with r = %f starts at %i", (n, r, want) => {
    expect(randomStart(n, () => r)).toBe(want);
    const { m, pos, playing } = replayMode(n, () => r);
    m.startRandom();
    expect(pos()).toBe(want);
    expect(m.snapshot.state?.speed).toBe(1);
    expect(playing()).toBe(false);
  });

  it("starts at the first bar at or after 00:00 UTC of a date, else the last bar; bad dates do nothing", () => {
    // Daily bars from 2026-01-01 00:00 UTC.
    const days = series(10, 86_400);
    expect(dateStart(days, "2025-06-30")).toBe(0);
    expect(dateStart(days, "2026-01-04")).toBe(3);
    expect(dateStart(days, "2026-03-01")).toBe(9);
    for (const bad of ["", "2026-02-30", "2026-13-01", "04/01/2026", "2026-1-4"]) expect(dateStart(days, bad)).toBeUndefined();
    // Hourly bars: the first bar at or after midnight, not the day's last.
    expect(dateStart(series(72, 3600), "2026-01-02")).toBe(24);

    const { m, calls, pos } = replayMode(days.length);
    m.startAtDate(days, "not a date");
    expect(m.running).toBe(false);
    expect(calls).toEqual([]);
    m.startAtDate(days, "2027-01-01");
    expect(pos()).toBe(9);
    expect(calls).toEqual(["begin"]);
  });

  it("holds the start within the bars and does nothing without bars", () => {
    const none = replayMode(0);
    none.m.startFirst();
    none.m.start(3);
    expect(none.m.running).toBe(false);
    expect(none.calls).toEqual([]);

    const { m, pos } = replayMode(10);
    m.start(42.4);
    expect(pos()).toBe(9);
    m.start(-3);
    expect(pos()).toBe(0);
    m.start(4.6);
    expect(pos()).toBe(5);
  });

  it("pick mode starts at the clicked bar, or just ends when the click found none", () => {
    const { m, calls, pos } = replayMode(50);
    m.setPicking(true);
    m.pick(undefined);
    expect(m.snapshot).toEqual({ state: null, picking: false });
    m.setPicking(true);
    m.pick(17);
    expect(m.snapshot.picking).toBe(false);
    expect(pos()).toBe(17);
    expect(calls).toEqual(["begin"]);
  });
});

describe("moving through the bars", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("steps pause and stay within the bars at both ends", () => {
    const { m, pos, playing } = replayMode(3);
    m.startFirst();
    m.togglePlay();
    m.step(-1);
    expect([pos(), playing()]).toEqual([0, false]);
    m.seek(2);
    m.togglePlay();
    m.step(1);
    expect([pos(), playing()]).toEqual([2, false]);
    m.step(-1);
    expect(pos()).toBe(1);
  });

  it("seeks within the bars and keeps playing as it was", () => {
    const { m, pos, playing } = replayMode(20);
    m.start(5);
    m.togglePlay();
    m.seek(30);
    expect([pos(), playing()]).toEqual([19, true]);
    m.seek(-1);
    expect([pos(), playing()]).toEqual([0, true]);
  });

  it("cycles the speed 1×, 2×, 4×, 1× and advances every 1,000, 500 and 250 ms", () => {
    const { m, pos } = replayMode(1000);
    m.start(0);
    expect(m.snapshot.state?.speed).toBe(1);
    m.togglePlay();
    vi.advanceTimersByTime(999);
    expect(pos()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(pos()).toBe(1);
    m.cycleSpeed();
    expect(m.snapshot.state?.speed).toBe(2);
    vi.advanceTimersByTime(1000);
    expect(pos()).toBe(3);
    m.cycleSpeed();
    expect(m.snapshot.state?.speed).toBe(4);
    vi.advanceTimersByTime(249);
    expect(pos()).toBe(3);
    vi.advanceTimersByTime(1);
    expect(pos()).toBe(4);
    vi.advanceTimersByTime(1000);
    expect(pos()).toBe(8);
    m.cycleSpeed();
    expect(m.snapshot.state?.speed).toBe(1);
  });

  it("playing stops by itself at the last bar; pausing and exit stop the timer", () => {
    const { m, pos, playing, calls } = replayMode(4);
    m.start(1);
    m.togglePlay();
    vi.advanceTimersByTime(5000);
    expect([pos(), playing()]).toEqual([3, false]);
    m.start(0);
    m.togglePlay();
    vi.advanceTimersByTime(1000);
    m.togglePlay();
    vi.advanceTimersByTime(5000);
    expect(pos()).toBe(1);
    m.togglePlay();
    m.exit();
    expect(vi.getTimerCount()).toBe(0);
    expect(m.snapshot).toEqual({ state: null, picking: false });
    expect(calls).toEqual(["begin", "begin", "end"]);
    m.exit();
    expect(calls).toHaveLength(3);
  });

  it("a new number of display bars restarts the timer", () => {
    const { m, pos } = replayMode(100);
    m.start(0);
    m.togglePlay();
    vi.advanceTimersByTime(900);
    m.setBarCount(101);
    vi.advanceTimersByTime(900);
    expect(pos()).toBe(0);
    vi.advanceTimersByTime(100);
    expect(pos()).toBe(1);
  });

  it("closing the pane during a replay ends it", () => {
    const { m, calls } = replayMode(10);
    m.start(3);
    m.togglePlay();
    m.dispose();
    expect(calls).toEqual(["begin", "end"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the Replay account", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    setStorageForTests(storage);
  });
  afterEach(() => setStorageForTests(undefined));

  it("is active while the replay runs and the account active before comes back at Exit", () => {
    const accounts = new AccountsStore({ now: () => Date.UTC(2026, 0, 5, 12), paperBalance: () => "100000" });
    const second = accounts.add({ name: "Swing", rules: { startBalance: 20_000 }, copy: false });
    accounts.setActive(second);
    const m = new ReplayMode({ begin: () => accounts.beginReplay(), end: () => accounts.endReplay() });
    m.setBarCount(10);
    m.startFirst();
    expect(accounts.activeId_()).toBe(REPLAY_ID);
    accounts.mark("ES", 5000, "replay");
    accounts.trade("ES", "buy", 1, 5000);
    m.exit();
    expect(accounts.activeId_()).toBe(second);
    expect(accounts.active().position("ES").qty).toBe(0);
  });

  it("stays active until the last of two replaying panes exits", () => {
    const accounts = new AccountsStore({ now: () => Date.UTC(2026, 0, 5, 12), paperBalance: () => "100000" });
    const before = accounts.activeId_();
    const shared = new ReplayAccount(accounts);
    const pane = () => {
      const m: ReplayMode = new ReplayMode({ begin: () => shared.begin(m), end: () => shared.end(m) });
      m.setBarCount(10);
      return m;
    };
    const [a, b] = [pane(), pane()];
    a.start(2);
    b.start(5);
    a.exit();
    expect(accounts.isReplayActive()).toBe(true);
    accounts.placeOrder("ES", "buy", 1, 4990, "limit");
    expect(accounts.allPending().map((o) => o.accountId)).toEqual([REPLAY_ID]);
    a.exit();
    b.dispose();
    expect([accounts.isReplayActive(), accounts.activeId_()]).toEqual([false, before]);
  });
});

describe("the frame planner", () => {
  const display = series(10);
  const at = (position: number, symbol = "ES", interval = 1): ShownFrame => ({ position, symbol, interval, bar: display[position] });

  it.each<[string, ShownFrame | null, number, string, number, string, number]>([
    ["the first frame", null, 4, "ES", 1, "replace", 5],
    ["one bar forward", at(4), 5, "ES", 1, "append", 1],
    ["one bar back", at(5), 4, "ES", 1, "replace", 5],
    ["a seek forward", at(4), 7, "ES", 1, "replace", 8],
    ["the same bar again", at(4), 4, "ES", 1, "none", 0],
    ["a new interval", at(4), 5, "ES", 5, "replace", 6],
    ["a new symbol", at(4), 5, "NQ", 1, "replace", 6],
    ["a position past the bars, held at the last", at(8), 40, "ES", 1, "append", 1],
  ])("%s", (_, last, position, symbol, interval, kind, count) => {
    const { plan, frame } = planReplayFrame(last, position, symbol, interval, display);
    expect(plan.kind).toBe(kind);
    const bars = plan.kind === "replace" ? plan.bars : plan.kind === "none" ? [] : [plan.bar];
    expect(bars).toHaveLength(count);
    expect(bars[bars.length - 1]?.time ?? display[frame!.position].time).toBe(display[frame!.position].time);
    expect(frame).toMatchObject({ position: Math.min(position, 9), symbol, interval });
  });

  it("a new replay that starts one bar past where the last one ended still replaces", () => {
    const { m } = replayMode(display.length);
    m.start(3);
    m.lastFrame = planReplayFrame(m.lastFrame, 3, "ES", 1, display).frame;
    m.exit();
    m.start(4);
    expect(planReplayFrame(m.lastFrame, 4, "ES", 1, display).plan).toEqual({ kind: "replace", bars: display.slice(0, 5) });
  });

  it("live bars during a replay are merged and checked but not shown; Exit shows them with no hole", () => {
    let bars: readonly Candle[] = series(30);
    const checks: number[] = [];
    const merger = new LiveMerger({ merge: (b) => (bars = mergeBar(bars, b)), check: (c) => checks.push(c), schedule: () => {} });
    const show = () => fillGaps(resampleBars(bars, 5), 300);
    let shown = planDisplay({ appliedKey: "", lastApplied: 0 }, show(), 5).next;
    const { m } = replayMode(show().length);
    m.start(2);
    let last = planReplayFrame(m.lastFrame, 2, "ES", 5, show()).frame;
    shown = { ...shown, appliedKey: "replay" };

    const end = bars[bars.length - 1].time;
    for (const t of [end + 60, end + 120, end + 400]) merger.push(bar(t, 90));
    merger.flush();
    expect(checks).toEqual([90, 90, 90]);
    expect(bars.map((b) => b.time).slice(-3)).toEqual([end + 60, end + 120, end + 400]);
    const r = planReplayFrame(last, 2, "ES", 5, show());
    expect(r.plan.kind).toBe("none");
    last = r.frame;

    m.exit();
    shown = { ...shown, appliedKey: "" };
    const after = planDisplay(shown, show(), 5).plan;
    expect(after.kind).toBe("full");
    const times = after.kind === "full" ? after.bars.map((b) => b.time) : [];
    expect(times[times.length - 1]).toBe(Math.floor((end + 400) / 300) * 300);
    expect(times.every((t, i) => i === 0 || t - times[i - 1] === 300)).toBe(true);
  });

  it("at the newest bar a replay follows that bar as live bars grow it", () => {
    const grown = [...display.slice(0, 9), { ...display[9], close: 150, high: 150 }];
    const r = planReplayFrame({ position: 9, symbol: "ES", interval: 1, bar: display[9] }, 9, "ES", 1, grown);
    expect(r.plan).toEqual({ kind: "update", bar: grown[9] });
  });

  it("scripts see no one-minute bar after the end of the bar at the position", () => {
    const mins = series(20);
    const cut = barsUpTo(mins, mins[10].time + 300);
    expect(cut.map((b) => b.time)).toEqual(mins.slice(0, 15).map((b) => b.time));
    expect(barsUpTo(mins, mins[19].time + 60)).toBe(mins);
  });
});
