import { describe, expect, it } from "vitest";
import { foldRecent } from "./recent";
import type { Candle } from "../bridge/records";

const c = (time: number, open: number, high: number, low: number, close: number, volume: number): Candle => ({ time, open, high, low, close, volume });

describe("folding the back end's replayed minutes into the stream's bar", () => {
  // The history ends at 600; the feed replayed 660..840 while the page saw only the fresh trades of 840.
  const recent = [c(660, 10, 11, 9, 10.5, 40), c(720, 10.5, 12, 10, 11, 35), c(780, 11, 11.5, 10.5, 11.25, 20), c(840, 11.25, 11.75, 11, 11.5, 30)];

  it.each([
    {
      what: "no bar of its own yet: every minute as the back end has it, nothing continued",
      live: null, newer: false,
      bars: recent, inProgress: null,
    },
    {
      what: "its minute as the back end has it when no trade came after the request (the back end saw at least as much)",
      live: c(840, 11.5, 11.75, 11.5, 11.5, 4), newer: false,
      bars: recent, inProgress: c(840, 11.25, 11.75, 11, 11.5, 30),
    },
    {
      what: "a trade after the request keeps its close, the widest range and the larger volume",
      live: c(840, 11.5, 11.9, 11.5, 11.8, 34), newer: true,
      bars: [...recent.slice(0, 3), c(840, 11.25, 11.9, 11, 11.8, 34)], inProgress: c(840, 11.25, 11.9, 11, 11.8, 34),
    },
    {
      what: "a live bar newer than every replayed minute stays the bar in progress, after them",
      live: c(900, 11.6, 11.6, 11.6, 11.6, 2), newer: true,
      bars: recent, inProgress: c(900, 11.6, 11.6, 11.6, 11.6, 2),
    },
    {
      what: "a replayed minute newer than the stream's bar ends it: the stream goes on from the back end's",
      live: c(780, 11, 11.5, 10.5, 11.25, 3), newer: false,
      bars: recent, inProgress: recent[3],
    },
  ])("$what", ({ live, newer, bars, inProgress }) => {
    const got = foldRecent(live, recent, newer);
    expect(got.bars).toEqual(bars);
    expect(got.inProgress).toEqual(inProgress);
    // One bar a minute, oldest first.
    expect(got.bars.map((b) => b.time)).toEqual([...new Set(got.bars.map((b) => b.time))].sort((a, b) => a - b));
  });

  it("sorts, keeps one bar a minute and leaves out bars that are not numbers; copies, never shares", () => {
    const odd = [recent[2], recent[0], c(720, 1, 1, 1, 1, 1), recent[1], { ...recent[3], close: NaN }];
    const got = foldRecent(null, odd, false);
    expect(got.bars).toEqual(recent.slice(0, 3));
    expect(got.bars[0]).not.toBe(recent[0]);
    expect(foldRecent(null, [], false)).toEqual({ bars: [], inProgress: null, settledBefore: -Infinity });
  });

  it("counts every minute before the back end's newest as settled, whatever the stream's bar", () => {
    for (const live of [null, c(780, 11, 11, 11, 11, 1), c(900, 11, 11, 11, 11, 1)]) expect(foldRecent(live, recent, false).settledBefore).toBe(840);
  });
});
