// The news feed with its tabs and category chips, and the Signal Layer. Every feed or model string is
// rendered as React text; links open only when they are http or https.
import { memo, useEffect, useMemo, useState } from "react";
import type { Instrument } from "../app/catalogue";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import type { MarketEvent } from "../bridge/records";
import {
  activeAlerts, ageText, categoryColor, cleanText, cutSummary, feedEvents, itemTooltip, riskByCategory, watchlistMatcher,
  webUrl, withAlpha, type NewsTab,
} from "../market/news";
import { command } from "../bridge/commands";

/** Opens a story in the system browser (a new tab in preview mode); anything but http(s) is refused here. */
export function openStory(url: string | null | undefined): void {
  const u = webUrl(url);
  if (u === null) return;
  if (isDesktop) {
    invoke(command.open_external, { url: u }).catch((e: unknown) => console.warn("open_external failed", e));
  } else {
    window.open(u, "_blank", "noopener,noreferrer");
  }
}

// Cleaning is paid once per event record, not on every redraw.
const cleaned = new WeakMap<MarketEvent, { title: string; summary: string | null }>();
function cleanOf(e: MarketEvent): { title: string; summary: string | null } {
  let c = cleaned.get(e);
  if (!c) {
    const s = typeof e.summary === "string" ? cleanText(e.summary) : "";
    c = { title: cleanText(e.title), summary: s === "" ? null : cutSummary(s) };
    cleaned.set(e, c);
  }
  return c;
}

// The age comes in as text, so an item whose age reads the same is not redrawn.
const FeedItem = memo(function FeedItem({ e, age }: { e: MarketEvent; age: string }) {
  const url = webUrl(e.url);
  const color = categoryColor(e.category);
  const { title, summary } = cleanOf(e);
  const body = (
    <>
      <div className="nf-top">
        <span className="nf-age faint">{age}</span>
        <span
          className="nf-cat"
          style={color ? { color, borderColor: withAlpha(color, "55"), background: withAlpha(color, "14") } : undefined}
        >
          {e.category}
        </span>
        {url !== null && <span className="nf-arrow">↗</span>}
      </div>
      <div className="nf-title">{title}</div>
      {summary !== null && <div className="nf-summary secondary">{summary}</div>}
      {typeof e.reason === "string" && e.reason !== "" && <div className="nf-reason">“{e.reason}”</div>}
      {e.source && <div className="nf-source faint">{e.source}</div>}
    </>
  );
  return url !== null ? (
    <button type="button" className="nf-item nf-link" title={itemTooltip(e, true)} data-id={e.id} onClick={() => openStory(url)}>
      {body}
    </button>
  ) : (
    <div className="nf-item" title={itemTooltip(e, false)} data-id={e.id}>
      {body}
    </div>
  );
});

export function SignalLayer({ events }: { events: readonly MarketEvent[] }) {
  const rows = useMemo(() => riskByCategory(events), [events]);
  const alerts = useMemo(() => activeAlerts(events), [events]);
  return (
    <div className="signal-layer" data-panel="signals">
      <div className="panel-head"><h3>Signal Layer</h3></div>
      <div className="sl-section">
        <div className="caption">Risk by category</div>
        {rows.length === 0 && <div className="mp-empty">No signal yet.</div>}
        {rows.map((r) => {
          const color = categoryColor(r.category);
          return (
            <div className="sl-risk" key={r.category} data-category={r.category}>
              <span className="sl-cat" style={color ? { color } : undefined}>{r.category}</span>
              <span className="sl-bar"><span style={{ width: `${r.pct}%`, background: color ?? "#5c6b7a" }} /></span>
              <span className="sl-count num">{r.count}</span>
            </div>
          );
        })}
      </div>
      <div className="sl-section">
        <div className="caption">Active alerts</div>
        {alerts.map((e) => (
          <div className="sl-alert" key={e.id}>
            <span className="dot" style={{ background: categoryColor(e.category) ?? "#5c6b7a" }} />
            <span className="sl-alert-title">{e.title}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

const TABS: readonly { id: NewsTab; label: string }[] = [
  { id: "all", label: "All" },
  { id: "mine", label: "My watchlist" },
  { id: "signals", label: "Signals" },
];

// The feed grows by pages as it is scrolled, so a long archive costs what the panel can show.
const PAGE = 30;

export function NewsPanel({ events, watchItems }: { events: readonly MarketEvent[]; watchItems: readonly Instrument[] }) {
  const [tab, setTab] = useState<NewsTab>("all");
  const [category, setCategory] = useState<string | null>(null);
  const matches = useMemo(() => watchlistMatcher(watchItems), [watchItems]);
  const view = useMemo(() => (tab === "signals" ? null : feedEvents(events, tab, category, matches)), [events, tab, category, matches]);
  // Ages are taken when the events change, which the shell does every minute.
  const now = useMemo(() => Math.floor(Date.now() / 1000), [events]);
  const [shown, setShown] = useState(PAGE);
  useEffect(() => setShown(PAGE), [tab, category]);
  const more = (el: HTMLElement) => {
    if (view && shown < view.list.length && el.scrollTop + el.clientHeight >= el.scrollHeight - 600) setShown((n) => n + PAGE);
  };

  return (
    <section className="mp-panel news-panel" data-panel="news">
      <div className="tabs mp-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={`mp-tab${tab === t.id ? " active" : ""}`}
            data-tab={t.id}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
        <span className="live-dot" title="Live" />
      </div>
      {view === null ? (
        <div className="mp-scroll"><SignalLayer events={events} /></div>
      ) : (
        <>
          {view.chips.length > 0 && (
            <div className="nf-chips">
              <button type="button" className={`chip${view.category === null ? " active" : ""}`} onClick={() => setCategory(null)}>
                All
              </button>
              {view.chips.map((c) => (
                <button
                  key={c.key}
                  type="button"
                  className={`chip${view.category === c.key ? " active" : ""}`}
                  data-category={c.key}
                  onClick={() => setCategory(view.category === c.key ? null : c.key)}
                >
                  <span className="dot" style={{ background: categoryColor(c.key) }} />
                  {c.label}
                </button>
              ))}
            </div>
          )}
          <div className="mp-scroll nf-list" onScroll={(e) => more(e.currentTarget)}>
            {view.list.length === 0 ? (
              <div className="mp-empty">{tab === "mine" ? "No recent news on your watchlist symbols." : "No updates yet."}</div>
            ) : (
              view.list.slice(0, shown).map((e) => <FeedItem key={e.id} e={e} age={ageText(e.time, now)} />)
            )}
          </div>
        </>
      )}
    </section>
  );
}
