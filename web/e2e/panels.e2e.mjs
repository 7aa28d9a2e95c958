// The side panel's market views as a user walks them, in both engines: the watchlist, the news feed with its
// chips, tabs and Signal Layer, the calendar (sandboxed widget frame and release list) and notes. A hostile
// headline must show as text and run nothing, and a story opens only through `open_external` with an http(s)
// address: in Chromium against a scripted bridge, in WebKitGTK against the real back end reading loopback
// feeds, the relevance judge, weather alerts and the calendar file.
// Run from web/: node e2e/run.mjs panels
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { rss, startWorldFakes } from "./fakes/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// WebKitWebDriver's screenshot stalls past the driver's time limit with this suite's page on a loaded machine,
// so the kept pictures are Chromium's.
const shot = (d, name) => (d.engine === "chromium" ? d.screenshot(name) : null);
const now = Math.floor(Date.now() / 1000);
const HOSTILE = 'Refinery fire <img src=x onerror="window.__pwned=1"> crude halted';
const STORY = "https://news.example/refinery-fire";

// The same stories for both engines: the feed fake serves them to the back end, the scripted bridge to Chromium.
const STORIES = [
  { guid: "s1", title: HOSTILE, link: STORY, description: "<p>Flames at a <b>Gulf</b> refinery &amp; more</p>", time: now - 120 },
  { guid: "s2", title: "Gold &#8212; bullion demand surges", link: "file:///etc/passwd", time: now - 600 },
];
const CALENDAR_ROWS = [
  { title: "Non-Farm Payrolls", country: "USD", date: new Date((now + 86_400) * 1000).toISOString(), impact: "High", forecast: "180K", previous: "175K" },
  { title: "Bank Holiday", country: "GBP", date: "not a date", impact: "Holiday", forecast: "", previous: "" },
];

/** The page's view of the news feed. */
const feed = (d) =>
  d.eval(() =>
    [...document.querySelectorAll(".news-panel .nf-item")].map((e) => ({
      id: e.dataset.id,
      link: e.tagName === "BUTTON",
      title: e.querySelector(".nf-title")?.textContent,
      summary: e.querySelector(".nf-summary")?.textContent ?? null,
      reason: e.querySelector(".nf-reason")?.textContent ?? null,
      tip: e.getAttribute("title"),
    })),
  );

async function openView(d, view) {
  const open = await d.eval((v) => document.querySelector(".workspace")?.dataset.view === v && Boolean(document.querySelector(".side-panel")), view);
  if (!open) await d.click(`.rail-btn[data-view="${view}"]`);
  await d.waitFor(`[data-panel="${view}"]`, `the ${view} panel`);
}

// ---- Chromium: a scripted bridge in the bridge's own wire format (POST ipc/<command>, JSON answer) ----------

async function scriptedBridge(d) {
  const calls = [];
  const events = STORIES.map((s, i) => ({
    id: s.guid, time: s.time, quality: "minute",
    title: s.title, category: i === 0 ? "energy" : "metals", source: "Fake Wire",
    instrument: "CL", reason: "supply risk", url: s.link, summary: s.description ?? null,
  }));
  const calendar = [
    { time: now + 86_400, currency: "USD", title: "Non-Farm Payrolls", impact: "High", forecast: "180K", previous: "175K" },
    { time: 0, currency: "GBP", title: "Bank Holiday", impact: "Holiday", forecast: "", previous: "" },
  ];
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST" };
  await d.page.route("http://ipc.localhost/**", async (route) => {
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const cmd = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const args = JSON.parse(route.request().postData() || "{}");
    calls.push({ cmd, args });
    const answers = { load_events: events, load_calendar: calendar, open_external: null };
    if (cmd in answers) return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: JSON.stringify(answers[cmd]) });
    return route.fulfill({ status: 500, headers: cors, contentType: "text/plain", body: `${cmd} is not part of this test` });
  });
  await d.page.addInitScript(() => {
    if (window.top !== window) return;
    const on = new Map();
    window.__TICKVANE__ = {
      key: "k", label: "main", ipc: "http://ipc.localhost/",
      _on: (ev, fn) => (on.set(ev, fn), () => on.delete(ev)),
      _dispatch: (ev, p) => on.get(ev)?.(p),
    };
  });
  await d.reload();
  return calls;
}

// ---- WebKitGTK: the real back end against loopback fakes, and a recording xdg-open ------------------------

async function worldFakes(engine) {
  if (engine !== "webkit") return { env: {}, close: async () => {} };
  const fakes = await startWorldFakes({
    feed: rss("Fake Wire", STORIES),
    // Released once the stored AI switch is on, so the judge (not the keyword fallback) sees the stories.
    held: true,
    calendar: CALENDAR_ROWS,
    alerts: [{ id: "urn:alert:1", properties: { event: "Hurricane Warning", sent: new Date((now - 60) * 1000).toISOString(), areaDesc: "Coastal Cameron; Calcasieu" } }],
  });
  const bin = mkdtempSync(join(tmpdir(), "tickvane-opener-"));
  const log = join(bin, "opened.log");
  mkdirSync(join(bin, "bin"));
  writeFileSync(join(bin, "bin", "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  chmodSync(join(bin, "bin", "xdg-open"), 0o755);
  return {
    ...fakes,
    env: { ...fakes.env, PATH: `${join(bin, "bin")}:${process.env.PATH}` },
    opened: () => {
      try {
        return readFileSync(log, "utf8").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
    close: async () => {
      await fakes.close();
      rmSync(bin, { recursive: true, force: true });
    },
  };
}

const checkHostile = async (d) => {
  await d.waitFor(() => document.querySelectorAll(".news-panel .nf-item").length >= 2, "the stories in the feed", 60_000);
  const items = await feed(d);
  const fire = items.find((i) => i.title?.startsWith("Refinery fire"));
  assert(fire, `the hostile story is listed: ${JSON.stringify(items)}`);
  assertEq(fire.title, "Refinery fire crude halted", "tags become blanks, runs collapse");
  assertEq(fire.summary, "Flames at a Gulf refinery & more", "the summary is cleaned as well");
  assertEq(fire.link, true, "an http(s) story is a button");
  const gold = items.find((i) => i.title?.startsWith("Gold"));
  assertEq(gold.title, "Gold \u2014 bullion demand surges", "entities decoded");
  assertEq(gold.link, false, "a file: link never becomes a button");
  await d.click('.news-panel .mp-tab[data-tab="signals"]');
  await d.waitFor(".signal-layer .sl-alert", "the active alerts");
  const shown = await d.eval(() => [...document.querySelectorAll(".sl-alert-title")].map((e) => e.textContent));
  assert(shown.includes(HOSTILE), `the Signal Layer shows the title as it came, as text: ${JSON.stringify(shown)}`);
  await sleep(500);
  const ran = await d.eval(() => ({ pwned: window.__pwned ?? null, imgs: document.querySelectorAll(".side-panel img").length }));
  assertEq(ran, { pwned: null, imgs: 0 }, "no element made from a headline, no script run");
  await shot(d, "signals-hostile");
  await d.click('.news-panel .mp-tab[data-tab="all"]');
};

await suite("panels", {
  storage: {
    "tickvane.watchlist": ["CL", "GC", "ES"],
    "tickvane.notes": "  levels: 71.20 / 70.80  \n",
    "tickvane.ai.enabled": "1",
    "tickvane.dataOnboarded": "1",
  },
  fakes: worldFakes,
}, [
  [
    "the watchlist lists, adds, removes and reorders its symbols",
    async (d) => {
      await openView(d, "watchlist");
      const rows = () => d.eval(() => [...document.querySelectorAll(".wl-row")].map((r) => r.dataset.symbol));
      assertEq(await rows(), ["CL", "GC", "ES"], "the stored list in order");
      assertEq(await d.text(".wl-row.active b"), "CL", "the focused symbol's row is active");
      await d.type('.wl-add input[placeholder="Add symbol…"]', "NQ");
      await d.press("Enter");
      await d.waitFor(() => document.querySelectorAll(".wl-row").length === 4, "the added row");
      assertEq(await rows(), ["CL", "GC", "ES", "NQ"], "the pick is added at the end");
      await d.click('.wl-row[data-symbol="GC"] .wl-remove');
      assertEq(await rows(), ["CL", "ES", "NQ"], "× removes without picking");
      assertEq(await d.text(".wl-row.active b"), "CL", "the focus stayed");
      if (d.engine === "chromium") {
        await d.page.dragAndDrop('.wl-row[data-symbol="NQ"]', '.wl-row[data-symbol="CL"]');
        assertEq(await rows(), ["NQ", "CL", "ES"], "dropped just before the target");
        await d.page.dragAndDrop('.wl-row[data-symbol="ES"]', '.wl-row[data-symbol="ES"]');
        assertEq(await rows(), ["NQ", "CL", "ES"], "dropping on itself changes nothing");
      }
      await d.click('.wl-row[data-symbol="ES"]');
      await d.waitFor(() => document.querySelector(".wl-row.active")?.dataset.symbol === "ES", "the picked row active");
      await shot(d, "watchlist");
    },
  ],
  [
    "the news feed's chips and tabs, and the Signal Layer",
    async (d) => {
      await openView(d, "news");
      await d.waitFor(".news-panel .nf-item", "the feed", 60_000);
      const chips = await d.eval(() => [...document.querySelectorAll(".nf-chips .chip")].map((c) => c.textContent));
      assert(chips[0] === "All" && chips.length >= 2, `chips: ${JSON.stringify(chips)}`);
      const first = await d.eval(() => document.querySelector(".nf-chips .chip[data-category]").dataset.category);
      await d.click(`.nf-chips .chip[data-category="${first}"]`);
      const cats = await d.eval(() => [...document.querySelectorAll(".nf-item .nf-cat")].map((c) => c.textContent));
      assert(cats.length > 0 && cats.every((c) => c === first), `only ${first}: ${JSON.stringify(cats)}`);
      await d.click(`.nf-chips .chip[data-category="${first}"]`);
      assertEq(await d.eval(() => document.querySelector(".nf-chips .chip.active").textContent), "All", "a second click goes back to All");
      const ages = await d.eval(() => [...document.querySelectorAll(".nf-age")].map((a) => a.textContent));
      assert(ages.every((a) => /^\d+[smhd] ago$/.test(a)), `ages: ${JSON.stringify(ages)}`);
      await shot(d, "news");
      await d.click('.news-panel .mp-tab[data-tab="mine"]');
      await d.waitFor(".news-panel .nf-item, .news-panel .mp-empty", "the watchlist tab");
      await d.click('.news-panel .mp-tab[data-tab="signals"]');
      await d.waitFor(".signal-layer", "the Signal Layer");
      assertEq(await d.text(".signal-layer h3"), "Signal Layer");
      const risk = await d.eval(() => [...document.querySelectorAll(".sl-risk")].map((r) => Number(r.querySelector(".sl-count").textContent)));
      assert(risk.length > 0 && risk.every((n, i) => i === 0 || n <= risk[i - 1]), `most events first: ${JSON.stringify(risk)}`);
      assert((await d.count(".sl-alert")) <= 6, "at most six alerts");
      await shot(d, "signal-layer");
      await d.click('.news-panel .mp-tab[data-tab="all"]');
    },
  ],
  [
    "the calendar frame runs scripts and nothing else; Lite lists the week and is remembered",
    async (d) => {
      await openView(d, "calendar");
      await d.waitFor("iframe.cal-frame", "the widget frame");
      const frame = await d.eval(() => {
        const f = document.querySelector("iframe.cal-frame");
        let reach = "none";
        try {
          reach = f.contentDocument ? "document" : f.contentWindow.document ? "window" : "none";
        } catch {
          reach = "blocked";
        }
        return { sandbox: f.getAttribute("sandbox"), title: f.title, container: f.srcdoc.includes('id="fj-eco"'), reach };
      });
      assertEq(frame.sandbox, "allow-scripts", "sandbox exactly allow-scripts");
      assertEq(frame.title, "Economic calendar");
      assertEq(frame.container, true, "the built-in widget document");
      assert(frame.reach === "none" || frame.reach === "blocked", `the page cannot reach into the frame: ${frame.reach}`);
      await d.click('.calendar-panel .mp-tab[data-tab="lite"]');
      await d.waitFor(".cal-row", "the release list", 30_000);
      assertEq(await d.eval(() => localStorage.getItem("tickvane.cal.mode")), "lite", "the switch is stored");
      const times = await d.eval(() => [...document.querySelectorAll(".cal-row .cal-time")].map((t) => t.textContent));
      assert(times.every((t) => /^(\d\d:\d\d|\u2014)$/.test(t)), `HH:MM times: ${JSON.stringify(times)}`);
      await shot(d, "calendar-lite");
      await d.reload();
      await openView(d, "calendar");
      await d.waitFor(".cal-row", "the list after a reload");
      assertEq(await d.count("iframe.cal-frame"), 0, "Lite is remembered");
    },
  ],
  [
    "notes: the old text migrated once, add, a blank edit keeps the text, delete",
    async (d) => {
      await openView(d, "notes");
      await d.waitFor(".note-card", "the migrated note");
      assertEq(await d.text(".note-card .note-text"), "levels: 71.20 / 70.80", "trimmed old text");
      const stored = await d.eval(() => ({ v2: JSON.parse(localStorage.getItem("tickvane.notes.v2")), old: localStorage.getItem("tickvane.notes") }));
      assertEq(stored.v2.map((n) => n.id), ["migrated"], "written at once");
      assertEq(stored.old, "  levels: 71.20 / 70.80  \n", "the old key is left alone");
      assertEq(await d.eval(() => document.querySelector(".note-new button").disabled), true, "Add is disabled while blank");
      await d.type('textarea[aria-label="New note"]', "  watch 5000 on ES  ");
      await d.press("Control+Enter");
      await d.waitFor(() => document.querySelectorAll(".note-card").length === 2, "the new note");
      assertEq(await d.text(".note-card .note-text"), "watch 5000 on ES", "newest first, trimmed");
      assertEq(await d.eval(() => document.querySelector('textarea[aria-label="New note"]').value), "", "the box is cleared");
      await d.click('.note-card button[aria-label="Edit note"]');
      await d.waitFor(() => document.activeElement?.getAttribute("aria-label") === "Edit note", "the focused edit box");
      await d.fill('.note-card textarea[aria-label="Edit note"]', "   ");
      assertEq(await d.eval(() => document.querySelector(".note-buttons .primary").disabled), true, "Save disabled while blank");
      await d.press("Control+Enter");
      await d.waitFor(() => !document.querySelector(".note-edit"), "editing left");
      assertEq(await d.text(".note-card .note-text"), "watch 5000 on ES", "a blank edit keeps the text");
      await d.click('.note-card button[aria-label="Edit note"]');
      await d.fill('.note-card textarea[aria-label="Edit note"]', "watch 5010 on ES");
      await d.click({ css: ".note-buttons button", text: "Save" });
      await d.waitFor(() => document.querySelector(".note-card .note-head")?.textContent.includes("· edited"), "the edited mark");
      await shot(d, "notes");
      await d.click('.note-card[data-id="migrated"] button[aria-label="Delete note"]');
      const left = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.notes.v2")).map((n) => n.text));
      assertEq(left, ["watch 5010 on ES"], "deleted at once, stored");
    },
  ],
  [
    "a hostile headline is text only, and a story opens through open_external (scripted bridge)",
    async (d) => {
      const calls = await scriptedBridge(d);
      await openView(d, "news");
      await checkHostile(d);
      await d.click({ css: ".nf-item .nf-title", has: "Refinery fire" });
      for (let i = 0; i < 100 && !calls.some((c) => c.cmd === "open_external"); i++) await sleep(100);
      assertEq(calls.filter((c) => c.cmd === "open_external").map((c) => c.args), [{ url: STORY }], "opened through the command");
      await d.click({ css: ".nf-item .nf-title", has: "Gold" });
      await sleep(300);
      assertEq(calls.filter((c) => c.cmd === "open_external").length, 1, "a file: link opens nothing");
      await openView(d, "calendar");
      await d.click('.calendar-panel .mp-tab[data-tab="lite"]');
      await d.waitFor(".cal-row", "the release list");
      const first = await d.eval(() => ({ time: document.querySelector(".cal-row .cal-time").textContent, past: document.querySelector(".cal-row").classList.contains("past") }));
      assertEq(first, { time: "\u2014", past: false }, "an unknown time shows a dash, sorts first, is never past");
      const days = await d.eval(() => [...document.querySelectorAll(".cal-day")].map((g) => ({
        head: g.querySelector(".cal-day-head")?.textContent ?? null,
        titles: [...g.querySelectorAll(".cal-title")].map((t) => t.textContent),
      })));
      assertEq(days[0], { head: null, titles: ["Bank Holiday"] }, "the undated release leads under no date heading");
      assert(days.slice(1).every((g) => g.head), `the dated releases under their day: ${JSON.stringify(days)}`);
    },
    { engines: ["chromium"] },
  ],
  [
    "the real back end: the feed fills from load_events, hostile text stays text, a story opens through xdg-open",
    async (d) => {
      d.fakes.release();
      await d.reload();
      await openView(d, "news");
      await checkHostile(d);
      const items = await feed(d);
      const fire = items.find((i) => i.title?.startsWith("Refinery fire"));
      assertEq(fire.reason, "\u201csupply risk\u201d", "the judge's reason");
      assertEq(fire.tip, "Open the full story \u00b7 CNBC");
      assert(items.some((i) => i.title?.startsWith("Hurricane Warning")), `the weather alert: ${JSON.stringify(items.map((i) => i.title))}`);
      assert(d.fakes.hits.includes("/v1/chat/completions"), "the relevance judge was asked");
      await d.click({ css: ".nf-item .nf-title", has: "Refinery fire" });
      for (let i = 0; i < 50 && d.fakes.opened().length === 0; i++) await sleep(100);
      assertEq(d.fakes.opened(), [STORY], "xdg-open got the story's address");
      await d.click({ css: ".nf-item .nf-title", has: "Gold" });
      await sleep(500);
      assertEq(d.fakes.opened(), [STORY], "a story without a web link opens nothing");
      const refused = await d.invoke("open_external", { url: "javascript:alert(1)" });
      assertEq(refused, { ok: false, error: "refusing to open a non-web URL" }, "the command refuses anything else");
    },
    { engines: ["webkit"] },
  ],
  [
    "the real back end: the release list fills from load_calendar",
    async (d) => {
      await openView(d, "calendar");
      await d.click('.calendar-panel .mp-tab[data-tab="lite"]');
      await d.waitFor(".cal-row", "the release list", 30_000);
      const rows = await d.eval(() =>
        [...document.querySelectorAll(".cal-row")].map((r) => ({ time: r.querySelector(".cal-time").textContent, title: r.querySelector(".cal-title").textContent, tip: r.title })));
      assertEq(rows.map((r) => r.title), ["Bank Holiday", "Non-Farm Payrolls"], "the file's rows, unknown date first");
      assertEq(rows[0].time, "\u2014");
      assertEq(rows[1].tip, "Non-Farm Payrolls \u00b7 forecast 180K \u00b7 previous 175K");
      await shot(d, "calendar-real");
    },
    { engines: ["webkit"] },
  ],
]);
