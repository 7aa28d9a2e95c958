import { describe, expect, it, vi } from "vitest";
import type { MarketEvent } from "../../bridge/records";
import { EVENT_DOT_DEFAULT, eventDots, openEventLink, popupX } from "./newsDots";

const ev = (i: number, extra: Partial<MarketEvent> = {}): MarketEvent => ({
  id: `e${i}`, time: 1_700_000_000 + i * 60, quality: "", title: `t${i}`, category: "energy", source: "wire",
  instrument: null, reason: null, url: null, summary: null, ...extra,
});

describe("news dots", () => {
  it("draws the first 60 events only, coloured by category, grey for an unknown one", () => {
    const list = Array.from({ length: 75 }, (_, i) => ev(i, { category: i === 1 ? "gossip" : i === 2 ? "toString" : "energy" }));
    const dots = eventDots(list);
    expect(dots.length).toBe(60);
    expect(dots.map((d) => d.event.id)).toEqual(list.slice(0, 60).map((e) => e.id));
    expect(dots.slice(0, 3).map((d) => d.color)).toEqual(["#f0b429", EVENT_DOT_DEFAULT, EVENT_DOT_DEFAULT]);
  });

  it("leaves out the news at or after a replay's last shown bar", () => {
    const list = [ev(0), ev(1), ev(2)];
    expect(eventDots(list, list[1].time).map((d) => d.event.id)).toEqual(["e0"]);
    expect(eventDots(list, null).length).toBe(3);
  });

  it.each([
    [40, 900, 150], [10, 900, 150], [450, 900, 450], [880, 900, 750], [1000, 900, 750],
  ])("a dot at x=%d on a chart %d wide opens its pop-up at %d", (x, w, want) => {
    expect(popupX(x, w)).toBe(want);
  });
});

describe("story links", () => {
  const opener = (desktop: boolean) => ({ desktop, invoke: vi.fn(() => Promise.resolve(null)), open: vi.fn() });

  it.each([
    "javascript:alert(document.cookie)", "JavaScript:alert(1)", "file:///etc/passwd", "HTTPS://example.com",
    " https://example.com", "data:text/html,<script>1</script>", "example.com", "", null, undefined,
  ])("refuses %j in both modes", (url) => {
    for (const desktop of [true, false]) {
      const o = opener(desktop);
      expect(openEventLink(url, o)).toBe(false);
      expect(o.invoke).not.toHaveBeenCalled();
      expect(o.open).not.toHaveBeenCalled();
    }
  });

  it("opens a web link through open_external on the desktop, a new tab in preview", () => {
    const d = opener(true);
    expect(openEventLink("https://news.example/a?b=1", d)).toBe(true);
    expect(d.invoke).toHaveBeenCalledWith("open_external", { url: "https://news.example/a?b=1" });
    const p = opener(false);
    expect(openEventLink("http://news.example/a", p)).toBe(true);
    expect(p.open).toHaveBeenCalledWith("http://news.example/a");
    expect(p.invoke).not.toHaveBeenCalled();
  });
});
