// The workspace's chrome as a user walks it, in both engines: the ticker tape still and scrolling, the symbol
// search box from the keyboard with its watchlist stars, every Settings tab, saved layouts and the first-run
// card. In the real program also: a Polygon key entered in the Data tab (probed against a loopback Polygon, kept
// in the Secret Service), a stock found through a loopback search service, the window buttons and the page's
// errors in the log. Run from web/: node e2e/run.mjs chrome (the README's test command gives the session bus).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { assert, assertEq, suite } from "./lib/driver.mjs";
import { track } from "./lib/desktop.mjs";
import { startPolygonFake } from "./fakes/polygon.mjs";
import { startSymsearchFake } from "./fakes/symsearch.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until a window manager has announced itself on the display (where xprop is there to ask), at most 15 s. */
async function windowManagerUp(display) {
  for (let i = 0; i < 150; i++) {
    let out;
    try {
      out = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch (e) {
      if (e.code === "ENOENT") return sleep(1500);
      out = "";
    }
    if (out.includes("window id")) return;
    await sleep(100);
  }
}
const POLYGON_KEY = `pk_e2e_${Math.random().toString(36).slice(2, 10)}`;
const SEARCH = 'input[aria-label="Search symbol…"]';
const ROWS = ".top-search .symsearch-row";

const chartSymbol = (d) => d.eval(() => document.querySelector(".chart-pane")?.dataset.symbol ?? null);
const rows = (d) =>
  d.eval((css) => [...document.querySelectorAll(css)].map((r) => ({
    symbol: r.dataset.symbol,
    name: r.querySelector(".symsearch-name")?.textContent,
    group: r.querySelector(".symsearch-group")?.textContent,
    active: r.getAttribute("aria-selected") === "true",
  })), ROWS);
const stored = (d, key) => d.eval((k) => localStorage.getItem(k), key);
const storedSettings = (d) => d.eval(() => JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}"));

/** Picks an option of a settings choice by its text, as the select's own change would. */
const choose = (d, label, text) =>
  d.eval((l, t) => {
    const sel = document.querySelector(`.settings-dialog select[aria-label="${l}"]`);
    const opt = [...sel.options].find((o) => o.textContent === t);
    sel.value = opt.value;
    sel.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  }, label, text);
const dialogLabels = (d) => d.eval(() => [...document.querySelectorAll(".settings-body .set-label, .settings-body .caption, .settings-body label")].map((e) => e.textContent.trim()));

function secretStored() {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "com.tickvane.desktop", "account", "datakeys"], { encoding: "utf8" });
  } catch {
    return "";
  }
}

async function openSettings(d) {
  await d.click(".status-btn");
  await d.waitFor("dialog.settings-dialog[open]", "the Settings dialog");
}

await suite(
  "chrome",
  {
    storage: { "tickvane.watchlist": JSON.stringify(["CL", "GC", "ES"]) },
    ready: () => document.readyState === "complete" && Boolean(document.querySelector(".workspace, .onboarding")),
    fakes: async (engine) => {
      if (engine !== "webkit") return null;
      const polygon = await startPolygonFake({ key: POLYGON_KEY });
      const symsearch = await startSymsearchFake({
        answers: {
          xle: [{ exchange: "PCX", shortname: "Energy Select Sector SPDR Fund", quoteType: "ETF", symbol: "XLE", index: "quotes", score: 20000 }],
          xom: [
            { exchange: "NYQ", shortname: "Exxon Mobil Corporation", longname: "Exxon Mobil Corporation", quoteType: "EQUITY", symbol: "XOM" },
            { exchange: "OPR", shortname: "XOM Jan 2027 100 call", quoteType: "OPTION", symbol: "XOM270115C00100000" },
          ],
        },
      });
      return {
        polygon,
        symsearch,
        env: { TICKVANE_ENDPOINT_POLYGON: polygon.url, TICKVANE_ENDPOINT_SYMSEARCH: symsearch.url },
        close: async () => {
          await polygon.close();
          await symsearch.close();
        },
      };
    },
  },
  [
    [
      "the tape is still and centred when it fits, and scrolls two copies when it overflows",
      async (d) => {
        await d.waitFor(".ticker-tape .tape-item", "the tape");
        const tape = () =>
          d.eval(() => {
            const t = document.querySelector(".ticker-tape");
            const k = t.querySelector(".tape-track");
            const a = t.getBoundingClientRect();
            const b = k.getBoundingClientRect();
            const cs = getComputedStyle(k);
            return {
              scrolling: t.dataset.scrolling,
              items: [...t.querySelectorAll(".tape-item")].map((e) => e.dataset.symbol),
              anim: cs.animationName,
              seconds: parseFloat(cs.animationDuration),
              paused: cs.animationPlayState,
              offset: Math.abs(b.left + b.width / 2 - (a.left + a.width / 2)),
              x: b.left,
            };
          });
        const still = await tape();
        assertEq([still.scrolling, still.items, still.anim], ["0", ["CL", "GC", "ES"], "none"], "three items fit");
        assert(still.offset <= 1, `the items are centred (off by ${still.offset} px)`);
        await sleep(300);
        assertEq((await tape()).x, still.x, "a still tape does not move");
        await d.screenshot("tape-still");

        const many = ["MES", "MNQ", "MGC", "CL", "GC", "NQ", "ZN", "DX", "6E", "ES", "SI", "HG", "YM", "RTY", "NG", "ZB", "6J", "6B", "ZC", "ZS", "AAPL", "NVDA", "MSFT", "EURUSD"];
        await d.eval((w) => localStorage.setItem("tickvane.watchlist", JSON.stringify(w)), many);
        await d.reload();
        await d.waitFor('.ticker-tape[data-scrolling="1"]', "the tape to scroll");
        const run = await tape();
        assertEq(run.items, [...many, ...many], "two copies in a row");
        assertEq([run.anim, run.seconds], ["tape-run", 4 * many.length], "one pass takes max(20, 4 × items) seconds");
        let moved = await tape();
        for (let i = 0; i < 50 && moved.x >= run.x; i++) {
          await sleep(100);
          moved = await tape();
        }
        assert(moved.x < run.x, "the track moves left");
        await d.hover('.ticker-tape .tape-item[data-symbol="ZN"]');
        assertEq((await tape()).paused, "paused", "the pointer over the tape pauses it");
        await d.screenshot("tape-scrolling");
        await d.click('.ticker-tape .tape-item[data-symbol="ZN"]');
        await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.symbol === "ZN", "ZN picked from the tape");
        await d.eval(() => localStorage.setItem("tickvane.watchlist", JSON.stringify(["CL", "GC", "ES"])));
        await d.reload();
      },
    ],
    [
      "the search box from the keyboard, and its stars edit the watchlist",
      async (d) => {
        await d.type(SEARCH, "gc");
        await d.waitFor(ROWS, "results for gc");
        let r = await rows(d);
        assertEq(r.slice(0, 2).map((x) => [x.symbol, x.active]), [["GC", true], ["MGC", false]], "catalogue hits, the first active");
        await d.press("ArrowUp");
        assertEq((await rows(d))[0].active, true, "Up stops at the first row");
        await d.press("ArrowDown");
        r = await rows(d);
        assertEq(r.map((x) => x.active).indexOf(true), 1, "Down moves one row");
        await d.screenshot("search-list");
        await d.press("Enter");
        await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.symbol === "MGC", "Enter picks the active row");
        assertEq([await d.eval((c) => document.querySelector(c).value, SEARCH), await d.count(ROWS)], ["", 0], "picking clears the box");

        await d.type(SEARCH, "zn");
        await d.waitFor(ROWS, "results for zn");
        await d.press("Escape");
        assertEq([await d.eval((c) => document.querySelector(c).value, SEARCH), await d.count(ROWS)], ["", 0], "Escape clears the query");

        await d.type(SEARCH, "nq");
        await d.waitFor(`${ROWS}[data-symbol="NQ"] .symsearch-star`, "NQ's star");
        const star = `${ROWS}[data-symbol="NQ"] .symsearch-star`;
        assertEq(await d.eval((c) => document.querySelector(c).title, star), "Add to watchlist", "NQ is not watched");
        await d.click(star);
        await d.waitFor('.ticker-tape .tape-item[data-symbol="NQ"]', "NQ on the tape");
        assertEq(JSON.parse(await stored(d, "tickvane.watchlist")), ["CL", "GC", "ES", "NQ"], "the star adds to the watchlist");
        assertEq([await d.eval((c) => document.querySelector(c)?.title, star), await chartSymbol(d)], ["Remove from watchlist", "MGC"], "the star does not pick the row");
        await d.click(star);
        await d.waitFor(() => !document.querySelector('.ticker-tape .tape-item[data-symbol="NQ"]'), "NQ off the tape");
        await d.press("Escape");

        if (d.engine === "chromium") {
          await d.type(SEARCH, "xom");
          await d.waitFor(ROWS, "results for xom");
          assertEq((await rows(d)).map((x) => [x.symbol, x.name, x.group]), [["XOM", "XOM", "Stock"]], "preview offers the ad-hoc stock");
          await d.press("Escape");
        }
      },
    ],
    [
      "each Settings tab shows its fields and edits its settings at once",
      async (d) => {
        await openSettings(d);
        const tabs = await d.eval(() => [...document.querySelectorAll(".settings-tab")].map((t) => [t.textContent, t.classList.contains("active")]));
        assertEq(tabs, [["Data", true], ["Chart", false], ["Trading", false], ["Display", false], ["About", false], ["Disclosures", false]], "six tabs, Data open");
        const data = await d.eval(() => ({
          polygon: document.querySelector("#vane-polygon-key")?.type,
          databento: document.querySelector("#vane-databento-key")?.type,
          text: document.querySelector(".settings-body").textContent,
        }));
        assertEq([data.polygon, data.databento], ["password", "password"], "both key fields are password fields");
        for (const t of ["Stocks & FX · Polygon free", "Futures · Databento paid", "How do I get a free Polygon key?", "Get a free key →", "Get a key →", "Calendar · optional"]) {
          assert(data.text.includes(t), `Data tab shows "${t}"`);
        }
        await d.screenshot("settings-data");

        await d.click('[data-tab="chart"]');
        assert((await dialogLabels(d)).includes("Color") && !(await dialogLabels(d)).includes("Bottom color"), "solid background: one colour");
        await choose(d, "Style", "Gradient");
        await d.waitFor(() => document.querySelector(".settings-body")?.textContent.includes("Bottom color"), "gradient colours");
        let labels = await dialogLabels(d);
        assert(labels.includes("Top color") && labels.includes("Bottom color"), `gradient shows two colours (${labels})`);
        await d.eval(() => {
          const i = document.querySelector('.settings-dialog input[aria-label="Bottom color"]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, "#123456");
          i.dispatchEvent(new Event("input", { bubbles: true }));
        });
        await d.screenshot("settings-chart");
        await choose(d, "Style", "Solid");
        labels = await dialogLabels(d);
        assert(!labels.includes("Bottom color") && labels.includes("Color"), "back to solid hides the bottom colour");
        const chart = await storedSettings(d);
        assertEq([chart.chartBgMode, chart.chartBgColor2], ["solid", "#123456"], "the bottom colour keeps its value");
        await choose(d, "Chart timezone", "Tokyo");
        await choose(d, "Text size", "14");
        const tz = await storedSettings(d);
        assertEq([tz.chartTimezone, tz.axisTextSize], ["Asia/Tokyo", 14], "choices store their values (sizes as numbers)");
        await choose(d, "Chart timezone", "Default");
        await choose(d, "Text size", "12");

        await d.click('[data-tab="trading"]');
        await d.fill('.settings-body input[placeholder="100000"]', "25000");
        await choose(d, "Alert volume", "Loud");
        await d.click({ css: ".settings-body .set-check", has: "Buy/sell buttons on the chart" });
        const trading = await storedSettings(d);
        assertEq([trading.paperBalance, trading.alertVolume, trading.showTradeButtons], ["25000", 0.4, false], "Trading fields");
        await d.screenshot("settings-trading");
        await d.click({ css: ".settings-body .set-check", has: "Buy/sell buttons on the chart" });

        await d.click('[data-tab="display"]');
        await choose(d, "Update rate", "Slow (600ms)");
        assertEq((await storedSettings(d)).dataRate, "slow", "the repaint rate is stored at once");
        await choose(d, "Position", "Top");
        await d.waitFor(".icon-rail.horizontal", "the rail moving to the top");
        const rail = await d.eval(() => ({
          rail: document.querySelector(".icon-rail.horizontal").getBoundingClientRect().top,
          bar: document.querySelector(".top-bar").getBoundingClientRect().bottom,
          open: document.querySelector("dialog.settings-dialog")?.open,
        }));
        assert(Math.abs(rail.rail - rail.bar) <= 1 && rail.open, `the rail sits under the top bar at once, dialog open (${JSON.stringify(rail)})`);
        await d.screenshot("settings-display");
        await choose(d, "Position", "Right");
        await choose(d, "Update rate", "Fast (every frame)");

        await d.click('[data-tab="about"]');
        const about = await d.text(".settings-body");
        for (const t of ["Local AI", "Desk", "Open logs folder →", "Terms →", "Privacy Policy →"]) assert(about.includes(t), `About shows "${t}"`);
        await d.screenshot("settings-about");
        await d.click('[data-tab="disclosures"]');
        const paras = await d.eval(() => [...document.querySelectorAll(".settings-body p")].map((p) => p.textContent));
        assertEq(paras.length, 5, "five disclosure paragraphs");
        assert(paras[0].includes("tickvane") && paras[2].includes("risk"), "they name the product and the risk");
        await d.screenshot("settings-disclosures");

        // A click on the backdrop closes it; the next opening starts on Data again.
        await d.mouse.click(8, 400);
        await d.waitFor(() => !document.querySelector("dialog.settings-dialog"), "the dialog to close");
        await openSettings(d);
        assertEq(await d.eval(() => document.querySelector(".settings-tab.active")?.textContent), "Data", "reopened on Data");
        await d.click('.settings-dialog button[aria-label="Close"]');
        await d.waitFor(() => !document.querySelector("dialog.settings-dialog"), "the close button");
        assertEq(await d.problems(), [], "no console errors");
      },
    ],
    [
      "saved layouts: save, load brings the keys back after a reload, delete",
      async (d) => {
        await d.click('button[title="Saved layouts"]');
        await d.waitFor(".layouts-pop", "the layouts popup");
        assertEq([await d.text(".layouts-count"), await d.text(".layouts-empty")], ["0/30", "No saved layouts yet."], "empty list");
        await d.type('input[aria-label="New layout name"]', "Morning");
        await d.press("Enter");
        await d.waitFor('.layouts-load[title="Load this layout"]', "the saved row");
        assertEq(
          [await d.text(".layouts-count"), await d.text(".layouts-load"), await d.eval(() => document.querySelector('input[aria-label="New layout name"]').value)],
          ["1/30", "Morning", ""],
          "saved, input cleared",
        );
        await d.screenshot("layouts");
        await d.mouse.click(700, 500);
        await d.waitFor(() => !document.querySelector(".layouts-pop"), "a press outside closes the popup");
        await d.click('button[title="Toggle DOM panel"]');
        assertEq(await stored(d, "tickvane.showdom"), "0", "DOM hidden");
        await d.eval(() => (window.__beforeLoad = true));
        await d.click('button[title="Saved layouts"]');
        await d.click({ css: ".layouts-load", text: "Morning" });
        await d.waitFor(() => !window.__beforeLoad && document.querySelector(".workspace"), "the reload");
        assertEq(await stored(d, "tickvane.showdom"), "1", "the layout's key is back");
        assert((await d.count('[data-slot="DomLadder"], .dom-pane')) > 0, "the DOM pane shows again");
        await d.click('button[title="Saved layouts"]');
        await d.click(".layouts-del");
        await d.waitFor(".layouts-empty", "the deleted row gone");
        await d.mouse.click(700, 500);
      },
    ],
    [
      "the first-run card: an empty key asks for one; Skip opens the workspace and keeps the key untouched",
      async (d) => {
        await d.eval(() => localStorage.removeItem("tickvane.dataOnboarded"));
        await d.reload();
        await d.waitFor(".onboarding-card", "the card");
        const card = await d.text(".onboarding-card");
        for (const t of ["Connect live market data", "How do I get a free key?", "Polygon key", "Get a free key →", "Skip for now, use demo data →", "Change this anytime in Settings → Market data."]) {
          assert(card.includes(t), `the card shows "${t}"`);
        }
        assertEq(await d.eval(() => document.querySelector("#onboarding-key").placeholder), "paste your Polygon key", "placeholder");
        await d.click(".onboarding-go");
        await d.waitFor(() => document.querySelector(".card-status")?.textContent.includes("Paste your key, or skip for now."), "the empty-key message");
        if (d.engine === "chromium") {
          await d.type("#onboarding-key", "pk_preview");
          assertEq(await d.count(".card-status"), 0, "editing returns to idle");
          await d.click(".onboarding-go");
          await d.waitFor(() => document.querySelector(".onboarding-go")?.textContent === "Start charting →", "preview accepts the key");
          assert((await d.text(".card-status")).includes("Saved. The desktop app verifies it live."), "preview message");
        }
        await d.screenshot("onboarding");
        const before = (await storedSettings(d)).polygonKey ?? "";
        await d.click(".onboarding-skip");
        await d.waitFor(".workspace", "the workspace");
        assertEq([await stored(d, "tickvane.dataOnboarded"), (await storedSettings(d)).polygonKey ?? ""], ["1", before], "Skip marks the card done and stores no key");
      },
    ],
    [
      "webkit: a Polygon key typed in the Data tab is probed, kept in the Secret Service, and absent from storage and the log",
      async (d) => {
        assert(process.env.DBUS_SESSION_BUS_ADDRESS, "needs the session bus: dbus-run-session -- bash scripts/with-session …");
        const had = secretStored();
        await openSettings(d);
        await d.type("#vane-polygon-key", POLYGON_KEY);
        await d.press("Tab");
        await d.waitFor(() => document.querySelector('[data-status="polygon"]')?.textContent.startsWith("Connected"), "the probe's answer", 20_000);
        const st = await d.eval(() => document.querySelector('[data-status="polygon"]').className);
        assert(st.includes("good"), `the status is marked good (${st})`);
        assert(d.fakes.polygon.requests.some((r) => r.authorization === `Bearer ${POLYGON_KEY}` && r.target.startsWith("/v2/aggs/ticker/AAPL/range/1/day/")), "the probe reached Polygon with the key");
        await d.screenshot("settings-polygon-connected");
        const secret = secretStored();
        assert(secret.includes(POLYGON_KEY), "the key is in the Secret Service");
        const storage = await d.eval(() => Object.entries(localStorage).map(([k, v]) => `${k}=${v}`).join("\n"));
        assert(!storage.includes(POLYGON_KEY), "no key in local storage");
        await d.eval(() => console.error("settings by mistake", JSON.parse(JSON.stringify({ polygonKey: document.querySelector("#vane-polygon-key").value }))));
        let log = "";
        for (let i = 0; i < 100 && !log.includes("settings by mistake"); i++) {
          await sleep(100);
          log = existsSync(d.logFile) ? readFileSync(d.logFile, "utf8") : "";
        }
        assert(log.includes("settings by mistake") && !log.includes(POLYGON_KEY), "the log holds no key");
        await d.click('.settings-dialog button[aria-label="Close"]');
        await openSettings(d);
        assertEq(
          await d.eval(() => [document.querySelector("#vane-polygon-key").placeholder, document.querySelector("#vane-databento-key").placeholder.startsWith("Saved")]),
          ["Saved in keychain · paste a new key to replace", false],
          "reopened: the stored key's placeholder",
        );
        await d.click('.settings-dialog button[aria-label="Close"]');
        if (!had) execFileSync("secret-tool", ["clear", "service", "com.tickvane.desktop", "account", "datakeys"]);
      },
      { engines: ["webkit"] },
    ],
    [
      "webkit: the search box finds stocks and ETFs through the search service",
      async (d) => {
        const before = d.fakes.symsearch.requests.length;
        await d.type(SEARCH, "xom");
        await d.waitFor(() => document.querySelector('.top-search .symsearch-row[data-symbol="XOM"] .symsearch-name')?.textContent === "Exxon Mobil Corporation", "the service's XOM");
        assertEq((await rows(d)).map((x) => [x.symbol, x.name, x.group]), [["XOM", "Exxon Mobil Corporation", "Stock"]], "one XOM row, from the service; the option left out");
        // Typing over WebDriver can be slower than the pause, so a shorter prefix may go out too.
        const sent = d.fakes.symsearch.requests.slice(before).map((r) => r.q);
        assert(sent.at(-1) === "xom" && sent.every((q) => "xom".startsWith(q)), `the last call is for the whole query (${sent})`);
        await d.press("Escape");
        await d.type(SEARCH, "xle");
        await d.waitFor(() => document.querySelector('.top-search .symsearch-row[data-symbol="XLE"] .symsearch-group')?.textContent === "ETF", "the service's XLE");
        await d.screenshot("search-remote");
        await d.press("Enter");
        await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.symbol === "XLE", "XLE picked");
        const grid = JSON.parse(await stored(d, "tickvane.grid:v1"));
        assertEq([grid.cells[0].dbSymbol, grid.cells[0].group, grid.cells[0].name], ["stock:XLE", "ETF", "Energy Select Sector SPDR Fund"], "the hit became the cell's instrument");
      },
      { engines: ["webkit"] },
    ],
    [
      "webkit: a console.error from the page reaches the log as one escaped line",
      async (d) => {
        await d.eval(() => console.error("e2e boom\nsecond line", { llmKey: "sk-e2e-leak", tf: 5 }));
        const want = '[webview][ERROR] e2e boom\\nsecond line {"llmKey":"[redacted]","tf":5}';
        let log = "";
        for (let i = 0; i < 50 && !log.includes(want); i++) {
          await sleep(100);
          log = existsSync(d.logFile) ? readFileSync(d.logFile, "utf8") : "";
        }
        const lines = log.split("\n").filter((l) => l.includes("e2e boom"));
        assertEq(lines.length, 1, "one line");
        assert(lines[0].endsWith(want), `escaped and masked: ${lines[0]}`);
        assert(!log.includes("sk-e2e-leak"), "no key in the log");
      },
      { engines: ["webkit"] },
    ],
    [
      "webkit: the window buttons maximise, restore and minimise the window",
      async (d) => {
        // Maximising and minimising are the window manager's work; Xvfb has none of its own.
        track(spawn("openbox", [], { env: { ...process.env, DISPLAY: d.session.display }, stdio: "ignore", detached: true }));
        await windowManagerUp(d.session.display);
        const state = async (what) => (await d.invoke(`plugin:window|is_${what}`, { label: "main" })).value;
        assertEq(await d.count(".window-controls .wc-btn"), 3, "three buttons");
        await d.click('.window-controls button[aria-label="Maximize"]');
        await d.waitFor('.window-controls button[aria-label="Restore"]', "the Restore button", 10_000);
        assertEq(await state("maximized"), true, "maximised");
        await d.screenshot("window-maximized");
        // WebKit's WebDriver keeps pointer positions inside the viewport it started with, so the button of the
        // now wider window is pressed from the page.
        await d.eval(() => document.querySelector('.window-controls button[aria-label="Restore"]').click());
        await d.waitFor('.window-controls button[aria-label="Maximize"]', "the Maximize button again", 10_000);
        assertEq(await state("maximized"), false, "restored");
        // A pointer action waits for the window it acts on, which is gone from the screen once minimised.
        await d.eval(() => document.querySelector('.window-controls button[aria-label="Minimize"]').click());
        for (let i = 0; i < 50 && !(await state("minimized")); i++) await sleep(100);
        assertEq(await state("minimized"), true, "minimised");
      },
      { engines: ["webkit"] },
    ],
  ],
);
