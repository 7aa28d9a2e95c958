// A bare page for the market panels benchmark: the news feed and the Signal Layer over 500 events and a
// 30-symbol watchlist, against the same count of plain rows, rendered with the page's own React.
import { createElement as h, type ReactElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { InstrumentCatalogue } from "../../src/app/catalogue";
import type { MarketEvent } from "../../src/bridge/records";
import { NewsPanel, SignalLayer } from "../../src/panels/NewsPanel";
import "../../src/theme.css";
import "../../src/panels/panels.css";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));
const CATS = ["energy", "macro", "monetary", "metals", "markets", "crypto", "geopolitics", "supply", "weather", "other"];

function event(i: number, now: number): MarketEvent {
  return {
    id: `ev${i}`, time: now - i * 37, quality: "minute",
    title: `Crude &amp; gas <b>headline</b> number ${i} &#8212; traders eye OPEC supply`,
    category: CATS[i % CATS.length], source: `Wire ${i % 7}`, instrument: i % 5 === 0 ? "CL" : null,
    reason: i % 3 === 0 ? "supply risk" : null, url: i % 2 === 0 ? `https://news.example/${i}` : null,
    summary: i % 4 === 0 ? `<p>${"A long summary with words about markets. ".repeat(8)}</p>` : null,
  };
}

function events(n: number): MarketEvent[] {
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: n }, (_, i) => event(i + 1, now));
}

const watch = InstrumentCatalogue.slice(0, 30);

function Plain({ list }: { list: MarketEvent[] }) {
  return h("div", null, list.map((e) => h("div", { key: e.id, className: "row" }, e.title)));
}

function Panels({ list }: { list: MarketEvent[] }) {
  return h("div", null, h(NewsPanel, { events: list, watchItems: watch }), h(SignalLayer, { events: list }));
}

/** Render into a fresh host; returns the render-and-commit time, the time to the painted frame, and a re-render. */
async function measure(make: (list: MarketEvent[]) => ReactElement, n: number) {
  await frame();
  const host = document.createElement("div");
  host.className = "host";
  document.body.appendChild(host);
  const root = createRoot(host);
  let list = events(n);
  const t0 = performance.now();
  flushSync(() => root.render(make(list)));
  const commit = performance.now() - t0;
  await frame();
  const painted = performance.now() - t0;
  await frame();
  const now = Math.floor(Date.now() / 1000);
  list = [event(0, now + 1), ...list];
  const t1 = performance.now();
  flushSync(() => root.render(make(list)));
  const rerender = performance.now() - t1;
  root.unmount();
  host.remove();
  return { commit, painted, rerender };
}

declare global {
  interface Window {
    vaneBench: { measure(kind: "plain" | "panels", n: number): ReturnType<typeof measure> };
  }
}

window.vaneBench = {
  measure: (kind, n) => measure(kind === "plain" ? (l) => h(Plain, { list: l }) : (l) => h(Panels, { list: l }), n),
};
document.title = "ready";
