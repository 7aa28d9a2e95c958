import { describe, expect, it } from "vitest";
import { findInstrument, type Instrument } from "../app/catalogue";
import type { MarketEvent } from "../bridge/records";
import {
  activeAlerts, ageText, categoryColor, cleanText, cutSummary, feedEvents, itemTooltip, matchesWatchlist, nameWords,
  riskByCategory, utcTime, webUrl,
} from "./news";

const inst = (s: string) => findInstrument(s) as Instrument;

function ev(over: Partial<MarketEvent> = {}): MarketEvent {
  return {
    id: "e1", time: 1_700_000_000, quality: "minute", title: "Headline", category: "macro", source: "Wire",
    instrument: null, reason: null, url: null, summary: null, ...over,
  };
}

describe("cleanText", () => {
  it.each([
    ["escaped ampersand, decimal em dash and bold tags", "Oil &amp; gas &#8212; <b>up</b>  now", "Oil & gas \u2014 up now"],
    ["named entities in any case", "&GT; a &LT; b, &QUOT;q&quot; &apos;a&APOS; &nbsp;&Hellip;", "> a < b, \"q\" 'a' \u2026"],
    ["curly quotes and dashes", "&lsquo;a&rsquo; &ldquo;b&rdquo; 1&ndash;2", "\u2018a\u2019 \u201cb\u201d 1\u20132"],
    ["hexadecimal entities, x in any case", "caf&#xE9; &#X41;", "caf\u00e9 A"],
    ["an unknown name stays", "R&D &copy; &bogus;", "R&D &copy; &bogus;"],
    ["an impossible code stays", "a &#1114112; b &#xD800; c", "a &#1114112; b &#xD800; c"],
    ["a tag runs from < to the next >", "5 < 6 > 4 <unclosed", "5 4 <unclosed"],
    ["a decoded tag is then blanked", "&lt;script&gt;x&lt;/script&gt;", "x"],
    ["double escaping decodes once", "&amp;lt;b&amp;gt;", "&lt;b&gt;"],
    ["white space runs collapse and ends trim", "\n\t a \r\n  b \u00a0 ", "a b"],
    ["an attribute-laden image tag", 'Breaking <img src=x onerror="alert(1)"> now', "Breaking now"],
  ])("%s", (_name, input, want) => {
    expect(cleanText(input)).toBe(want);
  });

  it("gives an empty text for a missing value", () => {
    expect(cleanText(null)).toBe("");
  });
});

describe("summary cut", () => {
  it("keeps 220 characters and adds an ellipsis only when longer", () => {
    const long = "x".repeat(300);
    expect(cutSummary(long)).toBe(`${"x".repeat(220)}\u2026`);
    expect(cutSummary("y".repeat(220))).toBe("y".repeat(220));
  });
  it("never splits a character made of two code units", () => {
    const s = "\u{1F600}".repeat(221);
    expect(Array.from(cutSummary(s))).toHaveLength(221);
    expect(cutSummary(s).endsWith("\u{1F600}\u2026")).toBe(true);
  });
});

describe("watchlist match", () => {
  const wl = [inst("CL"), inst("ES")];
  it("drops short words and parenthesised parts of a name", () => {
    expect(nameWords("Crude Oil (WTI)")).toEqual(["crude"]);
    expect(nameWords("E-mini S&P 500")).toEqual(["mini"]);
  });
  it.each([
    ["the instrument field alone", ev({ instrument: "CL", title: "OPEC+ meets on Sunday" }), true],
    ["crude as a whole word, any case", ev({ title: "CRUDE stocks draw" }), true],
    ["only oil", ev({ title: "Oil slips on demand fears" }), false],
    ["only WTI", ev({ title: "WTI steady ahead of data" }), false],
    ["crude inside a longer word", ev({ title: "Crudely built ships sank" }), false],
    ["an instrument not on the list", ev({ instrument: "GC", title: "Gold at a record" }), false],
    ["an empty instrument", ev({ instrument: "", title: "Nothing" }), false],
  ])("%s", (_n, e, want) => {
    expect(matchesWatchlist(e, wl)).toBe(want);
  });
  it("matches nothing by title with an empty watchlist", () => {
    expect(matchesWatchlist(ev({ title: "crude" }), [])).toBe(false);
  });
});

describe("ageText and UTC time", () => {
  const now = 1_000_000;
  it.each([
    [59, "59s ago"], [60, "1m ago"], [3_599, "59m ago"], [3_600, "1h ago"], [86_399, "23h ago"], [90_000, "1d ago"],
    [-30, "0s ago"],
  ])("%d s old reads %s", (age, want) => {
    expect(ageText(now - age, now)).toBe(want);
  });
  it("writes hour and minute in UTC", () => {
    expect(utcTime(Date.UTC(2026, 0, 2, 7, 5) / 1000)).toBe("07:05 UTC");
  });
});

describe("feed tabs and chips", () => {
  const events = [
    ev({ id: "a", time: 10, category: "metals", title: "Gold jumps" }),
    ev({ id: "b", time: 30, category: "energy", title: "Crude rallies" }),
    ev({ id: "c", time: 20, category: "energy", instrument: "CL", title: "Inventories" }),
    ev({ id: "d", time: 40, category: "local", title: "Town fair" }),
  ];
  const matchCL = (e: MarketEvent) => matchesWatchlist(e, [inst("CL")]);

  it("lists newest first with chips of known categories in display order", () => {
    const v = feedEvents(events, "all", null, matchCL);
    expect(v.list.map((e) => e.id)).toEqual(["d", "b", "c", "a"]);
    expect(v.chips.map((c) => c.label)).toEqual(["Energy", "Metals"]);
  });
  it("filters by the chosen category", () => {
    expect(feedEvents(events, "all", "metals", matchCL).list.map((e) => e.id)).toEqual(["a"]);
  });
  it("falls back to All when the chosen category is absent from the tab", () => {
    const v = feedEvents(events, "mine", "metals", matchCL);
    expect(v.category).toBeNull();
    expect(v.list.map((e) => e.id)).toEqual(["b", "c"]);
  });
  it("gives an unknown category no colour", () => {
    expect(categoryColor("local")).toBeUndefined();
    expect(categoryColor("energy")).toBe("#f0b429");
  });
});

describe("Signal Layer", () => {
  it("orders categories by count, ties in first-seen order, bars against the largest", () => {
    const cats = ["supply", "energy", "macro", "energy", "macro", "weather"];
    const rows = riskByCategory(cats.map((category, i) => ev({ id: String(i), category })));
    expect(rows.map((r) => [r.category, r.count, r.pct])).toEqual([
      ["energy", 2, 100], ["macro", 2, 100], ["supply", 1, 50], ["weather", 1, 50],
    ]);
    expect(riskByCategory([])).toEqual([]);
  });
  it("keeps the six newest events, titles as they came", () => {
    const list = Array.from({ length: 9 }, (_, i) => ev({ id: String(i), time: i, title: `<b>${i}</b>` }));
    const top = activeAlerts(list);
    expect(top.map((e) => e.id)).toEqual(["8", "7", "6", "5", "4", "3"]);
    expect(top[0].title).toBe("<b>8</b>");
  });
});

describe("links and tooltips", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["http://example.com", "http://example.com"],
    ["javascript:alert(1)", null],
    ["HTTPS://example.com", null],
    [" https://example.com", null],
    ["file:///etc/passwd", null],
    ["data:text/html,x", null],
    [null, null],
  ])("%s opens as %s", (url, want) => {
    expect(webUrl(url)).toBe(want);
  });
  it("names the source, else the UTC time, and for a plain item the quality", () => {
    const e = ev({ time: Date.UTC(2026, 0, 2, 13, 45) / 1000 });
    expect(itemTooltip(e, true)).toBe("Open the full story \u00b7 Wire");
    expect(itemTooltip({ ...e, source: "" }, true)).toBe("Open the full story \u00b7 13:45 UTC");
    expect(itemTooltip(e, false)).toBe("13:45 UTC \u00b7 minute");
  });
});
