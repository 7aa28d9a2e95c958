import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CRASH_ERROR,
  SKIPPED_ERROR,
  ScriptWorker,
  WATCHDOG_ERROR,
  type WorkerLike,
} from "./scriptWorker";
import { flatBars } from "./testkit";
import { KEPT_SERIES, packRequest, SeriesSender, SeriesStore, unpackRequest, type WireRequest } from "./packing";
import { emptyResult, type Candle, type RunOptions, type ScriptResult } from "./types";

class FakeWorker implements WorkerLike {
  posted: WireRequest[] = [];
  terminated = false;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onerror: ((ev: ErrorEvent) => unknown) | null = null;
  onmessageerror: ((ev: MessageEvent) => unknown) | null = null;
  transfers: Transferable[][] = [];
  postMessage(m: unknown, transfer: Transferable[]): void {
    this.posted.push(m as WireRequest);
    this.transfers.push(transfer);
  }
  terminate(): void {
    this.terminated = true;
  }
  send(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  ready(): void {
    this.send({ ready: true });
  }
  answer(req: WireRequest, tag: string): void {
    this.send({ id: req.id, result: { ...emptyResult(), name: tag } });
  }
  fail(): void {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

const bars = flatBars([1, 2, 3]);

function setup(opts: { throwOnCreate?: boolean } = {}) {
  const workers: FakeWorker[] = [];
  const pageRuns: string[] = [];
  const sw = new ScriptWorker({
    create: () => {
      if (opts.throwOnCreate) throw new Error("blocked by policy");
      const w = new FakeWorker();
      workers.push(w);
      return w;
    },
    runOnPage: async (source: string, _c: Candle[], _o: RunOptions): Promise<ScriptResult> => {
      pageRuns.push(source);
      return { ...emptyResult(), name: "page:" + source };
    },
    watchdogMs: 4000,
    startTimeoutMs: 15000,
  });
  return { sw, workers, pageRuns };
}

describe("ScriptWorker", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("starts one worker on first use and hands it one run at a time, in order", async () => {
    const { sw, workers, pageRuns } = setup();
    const a = sw.run("a", bars, { tz: 1 });
    const b = sw.run("b", bars);
    expect(workers).toHaveLength(1);
    const w = workers[0];
    expect(w.posted).toHaveLength(0); // waits for the interpreter to load
    w.ready();
    expect(w.posted).toHaveLength(1);
    expect(w.posted[0].id).toBe(1);
    expect(unpackRequest(w.posted[0])).toEqual({ source: "a", candles: bars, options: { tz: 1 } });
    expect(w.transfers[0]).toEqual([w.posted[0].candles.packed.buffer]);
    w.answer(w.posted[0], "A");
    expect(w.posted).toHaveLength(2);
    expect(w.posted[1]).toMatchObject({ id: 2, source: "b" });
    w.answer(w.posted[1], "B");
    expect((await a).name).toBe("A");
    expect((await b).name).toBe("B");
    expect(pageRuns).toEqual([]);
    expect(workers).toHaveLength(1);
  });

  it("sends a run after a new bar as the bars the worker lacks, and everything to a worker that replaced a crashed one", async () => {
    const { sw, workers } = setup();
    const grown = [...bars, { ...bars[2], time: bars[2].time + 60 }];
    const a = sw.run("a", bars);
    const b = sw.run("b", grown);
    workers[0].ready();
    workers[0].answer(workers[0].posted[0], "A");
    expect(workers[0].posted.map((m) => [m.candles.keep, m.candles.packed.length / 6])).toEqual([[0, 3], [2, 2]]);
    workers[0].fail();
    expect((await a).name).toBe("A");
    expect((await b).error).toBe(CRASH_ERROR);
    const c = sw.run("c", grown);
    workers[1].ready();
    expect(workers[1].posted.map((m) => [m.candles.keep, m.candles.packed.length / 6])).toEqual([[0, 4]]);
    workers[1].answer(workers[1].posted[0], "C");
    expect((await c).name).toBe("C");
  });

  it("ignores replies whose number is not waiting", async () => {
    const { sw, workers } = setup();
    const a = sw.run("a", bars);
    const w = workers[0];
    w.ready();
    w.send({ id: 99, result: emptyResult("stray") });
    w.send({ nonsense: true });
    w.send(null);
    w.answer(w.posted[0], "A");
    expect((await a).name).toBe("A");
  });

  it("runs everything on the page when the worker cannot be constructed", async () => {
    const { sw, pageRuns } = setup({ throwOnCreate: true });
    expect((await sw.run("a", bars)).name).toBe("page:a");
    expect((await sw.run("b", bars)).name).toBe("page:b");
    expect(pageRuns).toEqual(["a", "b"]);
    expect(sw.onPage).toBe(true);
  });

  it("completes every waiting run on the page when the worker fails to start", async () => {
    const { sw, workers, pageRuns } = setup();
    const runs = [sw.run("a", bars), sw.run("b", bars), sw.run("c", bars)];
    workers[0].fail();
    const results = await Promise.all(runs);
    expect(results.map((r) => r.name)).toEqual(["page:a", "page:b", "page:c"]);
    expect(results.every((r) => r.error === null)).toBe(true);
    expect(workers[0].terminated).toBe(true);
    expect((await sw.run("d", bars)).name).toBe("page:d");
    expect(workers).toHaveLength(1);
    expect(pageRuns).toEqual(["a", "b", "c", "d"]);
  });

  it("gives up on workers when one never reports that it loaded", async () => {
    const { sw, workers, pageRuns } = setup();
    const a = sw.run("a", bars);
    vi.advanceTimersByTime(15000);
    expect((await a).name).toBe("page:a");
    expect(workers[0].terminated).toBe(true);
    expect(pageRuns).toEqual(["a"]);
  });

  it("answers a run that crashes the worker with an error, not on the page, and restarts the worker", async () => {
    const { sw, workers, pageRuns } = setup();
    const a = sw.run("a", bars);
    const b = sw.run("b", bars);
    workers[0].ready();
    workers[0].fail();
    expect(await a).toEqual(emptyResult(CRASH_ERROR));
    expect(workers).toHaveLength(2);
    expect(workers[0].terminated).toBe(true);
    workers[1].ready();
    expect(workers[1].posted[0]).toMatchObject({ source: "b" });
    workers[1].answer(workers[1].posted[0], "B");
    expect((await b).name).toBe("B");
    expect(pageRuns).toEqual([]);
  });

  it("ends a worker whose run outlives the watchdog and serves the next run from a fresh one", async () => {
    const { sw, workers, pageRuns } = setup();
    const hog = sw.run("hog", bars);
    const next = sw.run("next", bars);
    const w = workers[0];
    w.ready();
    vi.advanceTimersByTime(3999);
    expect(w.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(w.terminated).toBe(true);
    expect(await hog).toEqual(emptyResult(WATCHDOG_ERROR));
    // A late reply of the ended worker changes nothing.
    w.answer(w.posted[0], "late");
    const w2 = workers[1];
    w2.ready();
    w2.answer(w2.posted[0], "N");
    expect((await next).name).toBe("N");
    expect(pageRuns).toEqual([]);
    // The watchdog is per run: a quick answer disarms it.
    const third = sw.run("third", bars);
    w2.answer(w2.posted[1], "T");
    vi.advanceTimersByTime(10000);
    expect((await third).name).toBe("T");
    expect(w2.terminated).toBe(false);
  });

  it("skips runs that became obsolete while they waited", async () => {
    const { sw, workers } = setup();
    let stale = false;
    const first = sw.run("first", bars, {}, () => stale);
    const second = sw.run("second", bars, {}, () => stale);
    const third = sw.run("third", bars, {}, () => false);
    const w = workers[0];
    w.ready();
    stale = true; // a newer batch superseded the first two; only the one in flight still runs
    w.answer(w.posted[0], "F");
    expect(w.posted.map((p) => p.source)).toEqual(["first", "third"]);
    w.answer(w.posted[1], "T");
    expect((await first).name).toBe("F");
    expect(await second).toEqual(emptyResult(SKIPPED_ERROR));
    expect((await third).name).toBe("T");
  });

  it("runs on the page a request the structured copy refuses", async () => {
    const { sw, workers, pageRuns } = setup();
    const warm = sw.run("warm", bars);
    const w = workers[0];
    w.ready();
    w.answer(w.posted[0], "W");
    expect((await warm).name).toBe("W");
    w.postMessage = () => {
      throw new DOMException("could not be cloned", "DataCloneError");
    };
    const r = await sw.run("odd", bars);
    expect(r.name).toBe("page:odd");
    expect(pageRuns).toEqual(["odd"]);
  });

  it("answers an empty bar list at once", async () => {
    const { sw, workers } = setup();
    expect(await sw.run("x", [])).toEqual(emptyResult());
    expect(workers).toHaveLength(0);
  });

  it("never rejects, even when the page run throws", async () => {
    const sw = new ScriptWorker({ create: null, runOnPage: () => Promise.reject(new Error("boom")) });
    expect(await sw.run("x", bars)).toEqual(emptyResult("boom"));
  });
});

describe("packing", () => {
  it("round-trips bars, other symbols, delta, inputs and tz, transferring every buffer", () => {
    const nq = flatBars([7, 8]);
    const odd = [{ time: 60, open: 1, high: "2", low: undefined, close: Infinity, volume: null }] as unknown as Candle[];
    const { message, transfer } = packRequest(3, "src", bars, {
      symbols: { NQ: nq, ODD: odd },
      delta: [1, NaN, "x" as unknown as number],
      inputs: { n: 5, flag: true, s: "x" },
      tz: -5,
    });
    expect(message.id).toBe(3);
    expect(transfer).toHaveLength(4);
    const back = unpackRequest(message);
    expect(back.source).toBe("src");
    expect(back.candles).toEqual(bars);
    expect(back.options.symbols!.NQ).toEqual(nq);
    expect(back.options.symbols!.ODD).toEqual([{ time: 60, open: 1, high: 2, low: NaN, close: Infinity, volume: 0 }]);
    expect(back.options.delta).toEqual([1, NaN, NaN]);
    expect(back.options.inputs).toEqual({ n: 5, flag: true, s: "x" });
    expect(back.options.tz).toBe(-5);
  });

  it.each<[string, (b: Candle[]) => Candle[]]>([
    ["a bar appended", (b) => [...b, { ...b[b.length - 1], time: 9e9 }]],
    ["the last bar replaced by a later tick", (b) => [...b.slice(0, -1), { ...b[b.length - 1], close: 99 }]],
    ["the same array after its last bar was replaced in place", (b) => {
      b[b.length - 1] = { ...b[b.length - 1], volume: 1234 };
      return b;
    }],
    ["a bar in the middle replaced", (b) => b.map((x, i) => (i === 2 ? { ...x, high: 42 } : x))],
    ["the last bar replaced and bars appended", (b) => [...b.slice(0, -1), { ...b[b.length - 1], low: -1 }, { ...b[0], time: 9e9 }]],
    ["fewer bars from the same first bar (a replay start)", (b) => b.slice(0, 3)],
    ["only the first bar", (b) => b.slice(0, 1)],
    ["the same bars again", (b) => b],
  ])("the worker gets the bars in full when the page sends only those it lacks: %s", (_, next) => {
    const sender = new SeriesSender();
    const store = new SeriesStore();
    const send = (b: Candle[]) => {
      const { message, posted } = packRequest(1, "s", b, {}, sender);
      posted();
      return { sent: message.candles.packed.length / 6, got: unpackRequest(structuredClone(message), store).candles };
    };
    const first = flatBars([1, 2, 3, 4, 5, 6]);
    expect(send(first)).toEqual({ sent: 6, got: first });
    const grown = next(first);
    const { sent, got } = send(grown);
    expect(got).toEqual(grown);
    expect(sent).toBeLessThanOrEqual(grown.length);
    if (grown.length > first.length) expect(sent).toBeLessThan(grown.length);
  });

  it("keeps a bounded number of series, and sends in full after the worker was replaced", () => {
    const sender = new SeriesSender();
    let store = new SeriesStore();
    const charts = Array.from({ length: KEPT_SERIES + 2 }, (_, k) => flatBars([k, k + 1, k + 2]));
    const send = (b: Candle[]) => {
      const { message, posted } = packRequest(1, "s", b, {}, sender);
      posted();
      expect(unpackRequest(structuredClone(message), store).candles).toEqual(b);
      return message.candles.keep;
    };
    for (const c of charts) send(c);
    expect(store.size).toBe(KEPT_SERIES);
    // The first charts' series were dropped: they go in full again; the last ones only send their last bar.
    expect(send([...charts[0], { ...charts[0][2], time: 9e9 }])).toBe(0);
    expect(send([...charts.at(-1)!, { ...charts[0][2], time: 9e9 }])).toBe(2);
    sender.reset();
    store = new SeriesStore();
    expect(send([...charts.at(-1)!, { ...charts[0][2], time: 9e9 + 60 }])).toBe(0);
  });

  it("leaves absent options absent", () => {
    expect(unpackRequest(packRequest(1, "s", [], {}).message)).toEqual({ source: "s", candles: [], options: {} });
  });
});
