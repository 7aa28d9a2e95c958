import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_INSTRUMENT, findInstrument, type Instrument } from "../app/catalogue";
import { setStorageForTests } from "../app/storage";
import {
  addToWatchlist, BookHolder, bookFor, bookMark, cycleLinkGroup, DEFAULT_WATCHLIST, dividerPositions, dragSideWidth, dragWeights, focusCell,
  loadGrid, loadSideWidth, loadWatchlist, pickSymbol, railHighlight, reorderWatchlist, restoreGrid, selectView,
  setCellSymbol, setLayout, validInstrument, watchlistItems, weightsFor, WS_KEYS, type GridState, type ViewState,
} from "./state";

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}
afterEach(() => setStorageForTests(undefined));

const I = (s: string) => findInstrument(s)!;
const CL = I("CL");
const GC = I("GC");
const ES = I("ES");
const NQ = I("NQ");
const grid = (cells: Instrument[], groups: GridState["groups"], focused = 0, layout: GridState["layout"] = "4"): GridState =>
  ({ layout, cells, groups, focused });

describe("grid restore", () => {
  it("first launch: one CL cell, layout 1, focus 0, no group", () => {
    setStorageForTests(memory());
    expect(loadGrid()).toEqual({ layout: "1", cells: [CL], focused: 0, groups: [null] });
  });

  it.each([
    ["no grid, active ES", undefined, "ES", { layout: "1", cells: [ES], focused: 0, groups: [null] }],
    ["no grid, active unresolvable", undefined, "not-a-symbol", { layout: "1", cells: [CL], focused: 0, groups: [null] }],
    ["empty cells", { cells: [], focused: 0 }, "GC", { layout: "1", cells: [GC], focused: 0, groups: [null] }],
    ["focused missing", { cells: [ES], layout: "1" }, null, { layout: "1", cells: [CL], focused: 0, groups: [null] }],
  ])("%s", (_n, stored, active, want) => {
    expect(restoreGrid(stored, active as string | null)).toEqual(want);
  });

  it("groups of a different length restore as none; focus 5 of three cells lands on the third", () => {
    const g = restoreGrid({ layout: "3", cells: [CL, GC, ES], focused: 5, groups: [0, 1] }, null);
    expect(g.groups).toEqual([null, null, null]);
    expect(g.focused).toBe(2);
    expect(restoreGrid({ layout: "3", cells: [CL, GC, ES], focused: 1, groups: [0, 7, "x"] }, null).groups).toEqual([0, null, null]);
  });

  it("a stored cell that does not validate falls back to that cell's default; the others survive", () => {
    const adHoc = { symbol: "PLTR", name: "Palantir", dbSymbol: "stock:PLTR", group: "Stock", tick: 0.01, pv: 1, unit: "share" };
    const g = restoreGrid({
      layout: "4",
      focused: 0,
      cells: [adHoc, { symbol: "GC", tick: 0 }, null, { symbol: "ZZZZZZ", name: 3 }],
      groups: [null, null, null, null],
    }, null);
    expect(g.cells).toEqual([adHoc, GC, CL, CL]);
    expect(validInstrument({ ...adHoc, pv: Number.NaN })).toBeUndefined();
    expect(validInstrument({ ...adHoc, step: -1 })).toBeUndefined();
  });

  it("an unknown layout is a single chart; fewer cells than the layout get copies of the last", () => {
    expect(restoreGrid({ layout: "9", cells: [GC, ES], focused: 1 }, null).layout).toBe("1");
    const g = restoreGrid({ layout: "4", cells: [GC, ES], focused: 1, groups: [0, 0] }, null);
    expect(g.cells).toEqual([GC, ES, ES, ES]);
    expect(g.groups).toEqual([0, 0, null, null]);
  });

  it("unreadable storage gives the default grid", () => {
    setStorageForTests(memory({ [WS_KEYS.grid]: "{oops", [WS_KEYS.active]: "NQ" }));
    expect(loadGrid().cells).toEqual([NQ]);
  });
});

describe("grid operations", () => {
  const g4 = grid([CL, ES, NQ, CL], [0, 0, null, 1]);

  it("pickSymbol changes the focused cell and its group only", () => {
    expect(pickSymbol(g4, GC).cells).toEqual([GC, GC, NQ, CL]);
    expect(pickSymbol({ ...g4, focused: 2 }, GC).cells).toEqual([CL, ES, GC, CL]);
    expect(pickSymbol({ ...g4, focused: 3 }, GC).cells).toEqual([CL, ES, NQ, GC]);
  });

  it("setCellSymbol focuses the cell and carries the symbol to its group", () => {
    const r = setCellSymbol({ ...g4, focused: 2 }, 1, GC);
    expect(r.focused).toBe(1);
    expect(r.cells).toEqual([GC, GC, NQ, CL]);
  });

  it("focusCell ignores the focused cell and bad indices", () => {
    expect(focusCell(g4, 0)).toBe(g4);
    expect(focusCell(g4, 9)).toBe(g4);
    expect(focusCell(g4, 2).focused).toBe(2);
  });

  it("cycles none, 1, 2, 3, 4, none", () => {
    let g = grid([CL], [null], 0, "1");
    const seen = [];
    for (let i = 0; i < 5; i++) {
      g = cycleLinkGroup(g, 0);
      seen.push(g.groups[0]);
    }
    expect(seen).toEqual([0, 1, 2, 3, null]);
  });

  it("setLayout keeps the first cells and groups, and pads with copies of the last", () => {
    const two = setLayout(g4, "2h");
    expect(two).toEqual({ layout: "2h", cells: [CL, ES], groups: [0, 0], focused: 0 });
    expect(setLayout({ ...g4, focused: 3 }, "2v").focused).toBe(1);
    const four = setLayout(grid([GC], [2], 0, "1"), "4");
    expect(four.cells).toEqual([GC, GC, GC, GC]);
    expect(four.groups).toEqual([2, null, null, null]);
    expect(setLayout(grid([], [], 0, "1"), "2h").cells).toEqual([DEFAULT_INSTRUMENT, DEFAULT_INSTRUMENT]);
  });
});

describe("order book and focus", () => {
  it("a book marks the accounts only at a live price, never at a history close, and a price turning live is news", () => {
    const book = (live?: boolean) => ({ last: 64.25, bids: [], asks: [], source: "real" as const, live });
    expect([bookMark(book(true)), bookMark(book(false)), bookMark(book()), bookMark(null)]).toEqual([64.25, null, null, null]);
    expect(bookMark({ ...book(true), last: 0 })).toBeNull();
    // After a restart the chart's book first holds the reloaded history's close, then the same price traded live.
    const books = new BookHolder();
    books.set("CL", book(false));
    expect(bookMark(books.bookFor("CL"))).toBeNull();
    books.set("CL", book(true));
    expect(bookMark(books.bookFor("CL"))).toBe(64.25);
  });


  it("the book reported by CL is not the book of ES after the focus moves, and is again once CL is back", () => {
    const book = { last: 70.12, bids: [], asks: [] };
    const held = { symbol: "CL", book };
    expect(bookFor(held, "CL")).toBe(book);
    expect(bookFor(held, "ES")).toBeNull();
    expect(bookFor(null, "CL")).toBeNull();
  });

  it("the held book tells its views only of a book that shows something new, and keeps it with its symbol", () => {
    const books = new BookHolder();
    let told = 0;
    books.subscribe(() => told++);
    const book = (last: number, size = 5) => ({ last, bids: [{ price: last - 0.01, size }], asks: [{ price: last + 0.01, size }], source: "real" as const });
    books.set("CL", book(70.12));
    const first = books.bookFor("CL");
    books.set("CL", book(70.12)); // the same price again: every trade of the chart reports its book
    expect(told).toBe(1);
    expect(books.bookFor("CL")).toBe(first);
    books.set("CL", book(70.12, 6));
    books.set("CL", book(70.13, 6));
    books.set("CL", { ...book(70.13, 6), source: "synthetic" });
    expect(told).toBe(4);
    expect(books.bookFor("ES")).toBeNull();
    books.set("ES", book(70.13, 6)); // equal levels, another symbol
    expect(told).toBe(5);
    expect(books.bookFor("CL")).toBeNull();
    expect(books.bookFor("ES")!.last).toBe(70.13);
  });
});

describe("watchlist", () => {
  it("defaults, resolves and keeps unresolvable symbols stored", () => {
    setStorageForTests(memory({ [WS_KEYS.watchlist]: '["CL", 3]' }));
    expect(loadWatchlist()).toEqual(DEFAULT_WATCHLIST);
    setStorageForTests(memory({ [WS_KEYS.watchlist]: '["CL", "not-a-ticker!", "AAPL"]' }));
    const list = loadWatchlist();
    expect(list).toHaveLength(3);
    expect(watchlistItems(list).map((i) => i.symbol)).toEqual(["CL", "AAPL"]);
  });

  it("adds once and reorders before the target", () => {
    expect(addToWatchlist(["CL"], CL)).toEqual(["CL"]);
    expect(addToWatchlist(["CL"], GC)).toEqual(["CL", "GC"]);
    expect(reorderWatchlist(["A", "B", "C", "D"], "D", "B")).toEqual(["A", "D", "B", "C"]);
    expect(reorderWatchlist(["A", "B", "C", "D"], "A", "C")).toEqual(["B", "A", "C", "D"]);
    expect(reorderWatchlist(["A", "B"], "A", "A")).toEqual(["A", "B"]);
    expect(reorderWatchlist(["A", "B"], "A", "Z")).toEqual(["A", "B"]);
  });
});

describe("sizes", () => {
  it.each([[undefined, 320], ["200", 320], ["600", 320], ["220", 220], ["560", 560], ["wide", 320]])("side width %j reads as %d", (v, want) => {
    setStorageForTests(memory(v === undefined ? {} : { [WS_KEYS.sideWidth]: v }));
    expect(loadSideWidth()).toBe(want);
  });

  it("side handle drag stays within 220..560, moving left widens", () => {
    expect(dragSideWidth(320, 1000, 900)).toBe(420);
    expect(dragSideWidth(320, 1000, 0)).toBe(560);
    expect(dragSideWidth(320, 1000, 2000)).toBe(220);
  });

  it("a divider dragged far beyond a neighbour stops at 12 % of the total", () => {
    const w = dragWeights([1, 1, 1], 0, 0, 10_000, 300);
    expect(w[0] + w[1]).toBeCloseTo(2);
    expect(w[1]).toBeCloseTo(0.36);
    expect(dragWeights([1, 1], 0, 100, 50, 200)).toEqual([0.5, 1.5]);
    expect(dragWeights([1, 1], 0, 0, -10_000, 200)[0]).toBeCloseTo(0.24);
    expect(weightsFor([2, 1], 3)).toEqual([1, 1, 1]);
    expect(dividerPositions([1, 1, 2])).toEqual([25, 50]);
  });
});

describe("views", () => {
  const s: ViewState = { view: "watchlist", collapsed: false, settingsOpen: false };
  it("choosing the open side view collapses, again expands; War Room keeps the collapsed flag", () => {
    const c = selectView(s, "watchlist");
    expect(c.collapsed).toBe(true);
    expect(railHighlight(c)).toBeNull();
    const e = selectView(c, "watchlist");
    expect(e.collapsed).toBe(false);
    const w = selectView(c, "warroom");
    expect(w).toEqual({ view: "warroom", collapsed: true, settingsOpen: false });
    expect(railHighlight(w)).toBe("warroom");
    expect(selectView(w, "news")).toEqual({ view: "news", collapsed: false, settingsOpen: false });
    const st = selectView(s, "settings");
    expect(st.view).toBe("watchlist");
    expect(railHighlight(st)).toBe("settings");
  });
});
