import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { ALERTS_KEY, AlertStore } from "./alerts";
import { postNotice, subscribeNotices } from "./notices";
import { MemoryStorage } from "../accounts/testkit";

let storage: MemoryStorage;
const clock = 1_700_000_000_000;

beforeEach(() => {
  storage = new MemoryStorage();
  setStorageForTests(storage);
});
afterEach(() => setStorageForTests(undefined));

function store(): AlertStore {
  return new AlertStore(() => clock);
}

/** Feeds prices and returns, per price, the levels of the alerts that fired on it. */
function feed(s: AlertStore, symbol: string, prices: number[]): number[][] {
  const out: number[][] = [];
  for (const p of prices) {
    const fired: number[] = [];
    const off = s.onFire((a) => fired.push(a.price));
    s.check(symbol, p);
    off();
    out.push(fired);
  }
  return out;
}

describe("crossing", () => {
  it.each<{ name: string; last?: number; level: number; prices: number[]; fires: number[][]; above: boolean }>([
    { name: "rise to the level", last: 100, level: 105, prices: [104.75, 105, 106, 104, 105], fires: [[], [105], [], [], []], above: false },
    { name: "gap down past the level", last: 100, level: 95, prices: [96, 90], fires: [[], [95]], above: true },
    { name: "no price known yet", level: 50, prices: [49, 51, 50], fires: [[], [], [50]], above: true },
    { name: "armed at the last price", last: 100, level: 100, prices: [100, 99, 100.5, 100], fires: [[], [], [], [100]], above: true },
    { name: "noisy tick price reaches the level", last: 1.085, level: 1.08537, prices: [1.0853700000000002], fires: [[1.08537]], above: false },
  ])("$name", ({ last, level, prices, fires, above }) => {
    const s = store();
    if (last !== undefined) s.setPrice("ES", last);
    const a = s.add("ES", level)!;
    expect(a.startedAbove).toBe(above);
    expect(feed(s, "ES", prices)).toEqual(fires);
  });

  it("fires once, stores, notifies change subscribers before fire subscribers", () => {
    const s = store();
    s.setPrice("ES", 100);
    const a = s.add("ES", 105)!;
    const order: string[] = [];
    s.subscribe(() => order.push("change"));
    s.onFire((x) => {
      order.push(`fire ${x.id}`);
      expect((storage.json(ALERTS_KEY) as { status: string }[])[0].status).toBe("triggered");
    });
    const writes = storage.writes;
    s.check("ES", 101);
    expect(storage.writes).toBe(writes); // nothing fired: no write
    s.check("ES", 105);
    s.check("ES", 106);
    expect(order).toEqual(["change", `fire ${a.id}`]);
    expect(s.list()[0].status).toBe("triggered");
  });

  it("two alerts on one price fire in list order; other symbols untouched", () => {
    const s = store();
    s.setPrice("ES", 100);
    s.setPrice("NQ", 100);
    s.add("ES", 102);
    s.add("ES", 101);
    s.add("NQ", 101);
    expect(feed(s, "ES", [103])).toEqual([[101, 102]]);
    expect(s.forSymbol("NQ")[0].status).toBe("armed");
  });

  it("a disabled alert never fires and enabling does not re-arm", () => {
    const s = store();
    s.setPrice("ES", 100);
    const a = s.add("ES", 105)!;
    s.toggle(a.id);
    expect(feed(s, "ES", [106])).toEqual([[]]);
    s.toggle(a.id);
    expect(s.list()[0]).toMatchObject({ enabled: true, status: "armed" });
    expect(feed(s, "ES", [104, 105])).toEqual([[], [105]]);
  });

  it("re-arm recomputes the start side from the last price", () => {
    const s = store();
    s.setPrice("ES", 100);
    const a = s.add("ES", 105)!;
    s.check("ES", 107);
    expect(s.list()[0].status).toBe("triggered");
    s.rearm(a.id);
    expect(s.list()[0]).toMatchObject({ status: "armed", enabled: true, startedAbove: true });
    expect(feed(s, "ES", [106, 105])).toEqual([[], [105]]);
  });

  it.each([0, -1, NaN, Infinity])("ignores price %s", (p) => {
    const s = store();
    s.setPrice("ES", 100);
    s.check("ES", p);
    expect(s.priceFor("ES")).toBe(100);
    expect(s.add("ES", p)).toBeUndefined();
  });
});

describe("price sources", () => {
  it("the jump from synthetic history to the market fires nothing and re-bases the armed alerts", () => {
    const s = store();
    s.setPrice("ES", 5000, "synthetic");
    const up = s.add("ES", 5100)!; // waits for a rise from the synthetic 5,000
    const down = s.add("ES", 4900)!;
    const changes = vi.fn();
    s.subscribe(changes);
    const fired = vi.fn();
    s.onFire(fired);
    s.check("ES", 6000, "real");
    expect(fired).not.toHaveBeenCalled();
    expect(s.list().find((a) => a.id === up.id)).toMatchObject({ status: "armed", startedAbove: true });
    expect(s.list().find((a) => a.id === down.id)).toMatchObject({ status: "armed", startedAbove: true });
    expect(changes).toHaveBeenCalledTimes(1);
    expect(storage.json(ALERTS_KEY)).toEqual(s.list());
    s.check("ES", 5100, "real"); // a real fall to the level
    expect(fired.mock.calls.map(([a]) => a.price)).toEqual([5100]);
  });

  it("a price without a source, or of the same source, is tested as before", () => {
    const s = store();
    s.setPrice("ES", 100, "real");
    s.add("ES", 105);
    expect(feed(s, "ES", [104])).toEqual([[]]);
    s.check("ES", 105, "real");
    expect(s.list()[0].status).toBe("triggered");
  });
});

describe("list operations", () => {
  it("add puts new alerts first with ids and timestamps", () => {
    const s = store();
    const a = s.add("ES", 10)!;
    const b = s.add("NQ", 20, "note")!;
    expect(s.list().map((x) => x.id)).toEqual([b.id, a.id]);
    expect(a.id).toMatch(/^al_[0-9a-z]+_0$/);
    expect(b.id).toMatch(/_1$/);
    expect(b).toMatchObject({ note: "note", createdAt: clock, enabled: true, status: "armed" });
  });

  it("clearTriggered keeps armed and disabled alerts", () => {
    const s = store();
    s.setPrice("ES", 100);
    s.add("ES", 101);
    const off = s.add("ES", 90)!;
    s.toggle(off.id);
    s.add("ES", 200);
    s.check("ES", 101);
    s.clearTriggered();
    expect(s.list().map((a) => a.price)).toEqual([200, 90]);
    s.remove(off.id);
    expect(s.list().map((a) => a.price)).toEqual([200]);
  });

  it("refuses adds at the cap", () => {
    const many = Array.from({ length: 10_000 }, (_, i) => ({ id: `x${i}`, symbol: "ES", price: 1 + i }));
    storage.data.set(ALERTS_KEY, JSON.stringify(many));
    const s = store();
    expect(s.atCap()).toBe(true);
    expect(s.add("ES", 5)).toBeUndefined();
    s.remove("x0");
    expect(s.add("ES", 5)).toBeDefined();
  });
});

describe("persistence", () => {
  it("round-trips through a new store", () => {
    const s = store();
    s.setPrice("ES", 100);
    s.add("ES", 105, "n");
    s.add("CL", 70);
    s.check("ES", 106);
    const t = store();
    expect(t.list()).toEqual(s.list());
    expect(t.priceFor("ES")).toBeUndefined();
  });

  it("drops broken elements and keeps the others", () => {
    storage.data.set(
      ALERTS_KEY,
      JSON.stringify([
        { id: "a", symbol: "ES", price: 100, startedAbove: false, note: "", createdAt: 5, status: "armed", enabled: true },
        { id: "b", price: 100 },
        { id: "c", symbol: "ES", price: 0 },
        { id: "d", symbol: "ES", price: "100" },
        null,
        7,
        { id: "e", symbol: "NQ", price: 5, status: "bogus", enabled: "yes", createdAt: "x" },
      ]).slice(0, -1) + ',{"id":"f","symbol":"NQ","price":1e400}]',
    );
    const s = store();
    expect(s.list().map((a) => a.id)).toEqual(["a", "e"]);
    expect(s.list()[1]).toMatchObject({ status: "armed", enabled: true, startedAbove: true, note: "", createdAt: clock });
  });

  it.each([["{not json"], ['{"a":1}'], ["42"]])("unreadable value %s loads as no alerts", (text) => {
    storage.data.set(ALERTS_KEY, text);
    expect(store().list()).toEqual([]);
  });

  it("failing storage leaves the store working from memory", () => {
    storage.failReads = true;
    storage.failWrites = true;
    const s = store();
    s.setPrice("ES", 100);
    expect(s.add("ES", 101)).toBeDefined();
    expect(feed(s, "ES", [101])).toEqual([[101]]);
  });
});

describe("notice bus", () => {
  it("delivers to current subscribers only", () => {
    const got: string[] = [];
    postNotice("lost", "nobody listens");
    const off = subscribeNotices((n) => got.push(`${n.title}|${n.text}`));
    postNotice("market order failed", "insufficient buying power");
    off();
    postNotice("after", "gone");
    expect(got).toEqual(["market order failed|insufficient buying power"]);
    const cb = vi.fn();
    const off2 = subscribeNotices(cb);
    off2();
    off2();
    postNotice("x", "y");
    expect(cb).not.toHaveBeenCalled();
  });
});
