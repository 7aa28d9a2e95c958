// The workspace as a user walks it, in both engines: the default grid, per-cell symbol, interval and chart type,
// link groups, the side panel's bounds, state across a reload, the pane's own context menu and an alert line
// made from it, drawings from the keyboard, the chart settings menu, time zones and the rail.
// Run from web/: node e2e/run.mjs workspace
import { assert, assertEq, suite } from "./lib/driver.mjs";

const cell = (i) => `.grid-cell[data-cell="${i}"]`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** What each visible pane shows: its attributes and what its chart holds. */
const panes = (d) =>
  d.eval(() =>
    [...document.querySelectorAll(".chart-pane")].map((p) => {
      const c = p.querySelector(".cp-chart")?.__vaneChart;
      return {
        symbol: p.dataset.symbol,
        interval: Number(p.dataset.interval),
        type: p.dataset.type,
        header: p.querySelector(".cp-header")?.textContent ?? "",
        chart: c ? c.describe() : null,
        alertLines: c ? c.countOverlays({ groupId: "priceAlerts" }) : -1,
      };
    }),
  );
const loadedAll = () => [...document.querySelectorAll(".cp-chart")].every((c) => c.__vaneChart && c.__vaneChart.dataCount() > 0);
/** A page check: every pane's chart shows times in `zone`. */
const inZone = (zone) =>
  new Function(`return [...document.querySelectorAll(".chart-pane")].every((p) => p.querySelector(".cp-chart")?.__vaneChart?.describe().timezone === ${JSON.stringify(zone)});`);
const menuTexts = (d, css) => d.eval((c) => [...document.querySelectorAll(c)].map((e) => e.textContent), css);
const stageRect = (d, i) => d.rect(`${cell(i)} .cp-stage`);

await suite("workspace", {}, [
  [
    "first launch: one CL chart, the side panel, the rail and the status",
    async (d) => {
      await d.waitFor(loadedAll, "first chart loaded", 30_000);
      const p = await panes(d);
      assert(p.length === 1 && p[0].symbol === "CL", `default grid is one CL chart (${p.map((x) => x.symbol)})`);
      assert(p[0].header.includes("Crude Oil (WTI)") && p[0].header.includes("1m") && p[0].header.includes("NYMEX"), `header names the instrument (${p[0].header})`);
      assert(p[0].chart?.ticker === "CL.v.0" && p[0].chart.bars > 1000, `chart holds CL's one-minute history (${JSON.stringify(p[0].chart)})`);
      const first = await d.eval(() => ({
        side: document.querySelector(".side-panel")?.getBoundingClientRect().width,
        dom: Boolean(document.querySelector('[data-slot="DomLadder"]')),
        rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
        active: localStorage.getItem("tickvane.active"),
        ai: document.querySelector(".status-btn")?.textContent,
        chip: document.querySelectorAll(".link-chip").length,
      }));
      assertEq(first, { side: 320, dom: true, rail: "Watchlist", active: "CL", ai: "SimAI off", chip: 0 }, "first launch");
      await d.screenshot("default");
    },
  ],
  [
    "interval and type redraw one chart; a custom interval is stored",
    async (d) => {
      const barsAt1 = (await panes(d))[0].chart.bars;
      await d.click({ css: ".chart-toolbar .ctb-btn", text: "5m" });
      await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.interval === "5", "5m applied");
      const p = await panes(d);
      assert(p[0].header.includes("5m") && p[0].chart.bars < barsAt1 / 3, `5m redraws with fewer bars (${p[0].chart.bars} of ${barsAt1})`);
      assertEq(await d.eval(() => localStorage.getItem("tickvane.chart.tf")), "5", "interval stored");
      await d.click(".ctb-ivmore");
      await d.fill('input[aria-label="Custom interval"]', "7m");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.interval === "7", "7m applied");
      assertEq(await d.eval(() => localStorage.getItem("tickvane.chart.custom")), "[7]", "custom 7m stored");
      await d.click({ css: ".chart-toolbar .ctb-btn", text: "5m" });
    },
  ],
  [
    "four cells: one shared toolbar; symbol, interval and type per cell",
    async (d) => {
      await d.click('button[aria-label="Chart layout"]');
      await d.click('.layout-pop [data-layout="4"]');
      await d.waitFor(() => document.querySelectorAll(".chart-pane").length === 4, "four panes");
      await d.waitFor(loadedAll, "four charts loaded", 30_000);
      const shared = await d.eval(() => ({
        toolbars: document.querySelectorAll(".chart-toolbar").length,
        inStrip: document.querySelectorAll("#chart-toolbar-shared .chart-toolbar").length,
        strips: document.querySelectorAll("#chart-draw-shared .chart-draw").length,
        chips: document.querySelectorAll(".link-chip").length,
      }));
      assertEq(shared, { toolbars: 1, inStrip: 1, strips: 1, chips: 4 }, "shared toolbar and drawing strip");

      await d.click(`${cell(2)} .cp-name`);
      await d.fill(`${cell(2)} .cp-picker input`, "GC");
      await d.press("Enter");
      await d.waitFor(() => document.querySelectorAll(".chart-pane")[2]?.querySelector(".cp-chart")?.__vaneChart?.describe().ticker === "GC.v.0", "cell 2 shows GC");
      let p = await panes(d);
      assertEq(p.map((x) => x.symbol).join(), "CL,CL,GC,CL", "only cell 2 changed symbol");
      assert(p[2].header.includes("Gold") && p[0].chart.ticker === "CL.v.0", "cell 2's header and chart follow; the others keep CL");

      await d.click(`${cell(1)} .cp-stage`, { x: 120, y: 200 });
      await d.click({ css: "#chart-toolbar-shared .ctb-btn", text: "15m" });
      await d.waitFor(() => document.querySelectorAll(".chart-pane")[1]?.dataset.interval === "15", "cell 1 at 15m");
      p = await panes(d);
      assertEq(p.map((x) => x.interval).join(), "5,15,5,5", "only cell 1 changed interval");
      assert(p[1].chart.bars < p[0].chart.bars, "cell 1's chart redrawn with 15-minute bars");

      await d.click(`${cell(3)} .cp-stage`, { x: 120, y: 200 });
      await d.click("#chart-toolbar-shared .ctb-type");
      await d.click({ css: "#chart-toolbar-shared .ctb-menu .menu-item", text: "Bars" });
      await d.waitFor(() => document.querySelectorAll(".chart-pane")[3]?.dataset.type === "ohlc", "cell 3 shows bars");
      p = await panes(d);
      assertEq(p.map((x) => x.chart.candleType).join(), "candle_solid,candle_solid,candle_solid,ohlc", "only cell 3's chart type changed");
    },
  ],
  [
    "link groups: chips cycle and a symbol change reaches linked cells only",
    async (d) => {
      for (const i of [0, 1, 3, 3]) await d.click(`${cell(i)} .link-chip`);
      const chips = await d.eval(() => [...document.querySelectorAll(".link-chip")].map((e) => e.getAttribute("aria-label")).join("|"));
      assertEq(chips, "Link group 1|Link group 1|Assign link group|Link group 2", "chips cycle");
      await d.click(`${cell(0)} .cp-stage`, { x: 120, y: 200 });
      await d.fill(".top-search input", "NQ");
      await d.press("Enter");
      await d.waitFor(() => document.querySelectorAll(".chart-pane")[1]?.dataset.symbol === "NQ", "linked cell follows");
      const p = await panes(d);
      assertEq(p.map((x) => x.symbol).join(), "NQ,NQ,GC,CL", "a symbol change reaches linked cells only");
      await sleep(300);
      await d.screenshot("four");
    },
  ],
  [
    "side panel and column divider keep their bounds",
    async (d) => {
      const drag = async (toX) => {
        const h = await d.rect(".side-handle");
        await d.drag({ x: h.x + 3, y: h.y + 200 }, { x: toX, y: h.y + 200 }, 4);
        return d.eval(() => document.querySelector(".side-panel").getBoundingClientRect().width);
      };
      const wide = await drag(10);
      const narrow = await drag(1430);
      assertEq([wide, narrow], [560, 220], "side panel held between 220 and 560");
      const h = await d.rect(".side-handle");
      const mid = await drag(h.x + 3 - 60);
      assertEq([mid, await d.eval(() => localStorage.getItem("tickvane.side.width"))], [280, "280"], "drag commits and stores the width");

      // grabbed below the floating trade panel, which may sit over the divider's top
      const div = await d.rect(".grid-divider.col");
      div.y += div.height * 0.6 - 100;
      await d.drag({ x: div.x + 4, y: div.y + 100 }, { x: div.x + 2000, y: div.y + 100 }, 5);
      const widths = await d.eval(() => [0, 1].map((i) => document.querySelector(`.grid-cell[data-cell="${i}"]`).getBoundingClientRect().width));
      const share = widths[1] / (widths[0] + widths[1]);
      assert(Math.abs(share - 0.12) < 0.01, `divider stops with the neighbour at 12 % (${(share * 100).toFixed(1)} %)`);
      const dv = await d.rect(".grid-divider.col");
      dv.y += dv.height * 0.6 - 100;
      await d.drag({ x: dv.x + 4, y: dv.y + 100 }, { x: div.x + 4, y: div.y + 100 }, 5);
    },
  ],
  [
    "the pane's own context menu sets an alert line on its chart only",
    async (d) => {
      const stage = await stageRect(d, 2);
      const at = { x: stage.x + stage.width * 0.4, y: stage.y + stage.height * 0.45 };
      const prevented = await d.eval(({ x, y }) => {
        const el = document.elementFromPoint(x, y);
        const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 });
        el.dispatchEvent(ev);
        return ev.defaultPrevented;
      }, at);
      assert(prevented, "the web view's own menu is suppressed over the chart");
      await d.press("Escape");
      await d.mouse.click(5, 5);
      await d.mouse.click(at.x, at.y, 2);
      await d.waitFor(`${cell(2)} .cp-ctx .menu-item`, "the pane menu");
      const menu = await menuTexts(d, `${cell(2)} .cp-ctx .menu-item`);
      assert(menu[0] === "Reset chart view" && /^Copy price \d+\.\d$/.test(menu[1]) && /^Set alert at /.test(menu[2]), `pane menu opens (${menu.join(" | ")})`);
      assert(menu.some((m) => /^Buy (limit|stop) 1 @ /.test(m)) && menu.some((m) => /^Sell (limit|stop) 1 @ /.test(m)), "paper broker: Buy and Sell offered");
      const alertText = menu[2];
      await d.click({ css: `${cell(2)} .cp-ctx .menu-item`, text: alertText });
      const alertPrice = Number(alertText.replace("Set alert at ", ""));
      const stored = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.alerts") ?? "[]"));
      assert(stored.length === 1 && stored[0].symbol === "GC" && stored[0].price === alertPrice, `alert stored for GC at ${alertPrice} (${JSON.stringify(stored)})`);
      let p = await panes(d);
      assertEq(p.map((x) => x.alertLines), [0, 0, 1, 0], "alert line drawn on GC's chart only");
      await d.mouse.click(at.x, at.y, 2);
      await d.waitFor(`${cell(2)} .cp-ctx .menu-item`, "the pane menu again");
      p = await panes(d);
      assertEq(p[2].alertLines, 1, "right-click on the alert line does not remove it");
      // Its menu opened again: a choice closes it (WebKit's driver sends no pointer event for a click elsewhere).
      if (await d.count(`${cell(2)} .cp-ctx`)) await d.click({ css: `${cell(2)} .cp-ctx .menu-item`, text: "Reset chart view" });
      await d.mouse.click(5, 5);
    },
  ],
  [
    "Alt T draws a trend line in the focused pane; its own menu removes it",
    async (d) => {
      const segments = () => d.eval(() => [...document.querySelectorAll(".cp-chart")].map((c) => c.__vaneChart.countOverlays({ name: "segment" })));
      await d.eval(() => document.querySelector(".top-search input").focus());
      await d.press("Alt+t");
      assert((await segments()).every((n) => n === 0), "Alt T while typing in a field starts nothing");
      await d.mouse.click(5, 5);
      await d.eval(() => document.activeElement?.blur());
      await d.press("Alt+t");
      assertEq((await segments()).join(), "0,0,1,0", "Alt T starts a trend line in the focused pane only");
      const stage = await stageRect(d, 2);
      // Level, so that a new bar moving the chart a bar to the left leaves its middle on the line.
      const a = { x: stage.x + stage.width * 0.25, y: stage.y + stage.height * 0.45 };
      const b = { x: stage.x + stage.width * 0.55, y: stage.y + stage.height * 0.45 };
      await d.mouse.click(a.x, a.y);
      await d.mouse.click(b.x, b.y);
      await d.mouse.move(5, 400);
      // On the line as drawn: its ends sit at the centres of the bars clicked.
      const mid = await d.eval((i) => {
        const el = document.querySelectorAll(".cp-chart")[i];
        const c = el.__vaneChart;
        const o = c.overlays().find((x) => x.name === "segment");
        const [p, q] = o.points.map((pt) => c.toPixel(pt.timestamp, pt.value));
        const r = el.getBoundingClientRect();
        return { x: r.left + (p.x + q.x) / 2, y: r.top + (p.y + q.y) / 2, placing: o.placing };
      }, 2);
      assertEq(mid.placing, false, "both points placed, the second right after the first");
      await d.mouse.click(mid.x, mid.y, 2);
      await d.waitFor(`${cell(2)} .cp-ctx .menu-item`, "a menu after the right-click");
      const drawMenu = await menuTexts(d, `${cell(2)} .cp-ctx .menu-item`);
      assertEq(drawMenu.join("|"), "Lock|Remove", "right-click on a drawing opens its menu");
      assertEq((await segments())[2], 1, "the drawing is still there after the right-click");
      await d.click({ css: `${cell(2)} .cp-ctx .menu-item`, text: "Remove" });
      assertEq((await segments())[2], 0, "Remove takes the drawing away");
    },
  ],
  [
    "chart settings menu stays open while choosing and writes the settings",
    async (d) => {
      await d.click('#chart-toolbar-shared button[aria-label="Chart settings"]');
      for (const item of ["Logarithmic", "Invert scale", "Grid", "Hidden"]) {
        await d.click({ css: "#chart-toolbar-shared .ctb-settings .menu-item", has: item });
      }
      const cs = await d.eval(() => ({
        open: Boolean(document.querySelector("#chart-toolbar-shared .ctb-settings")),
        settings: JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}"),
        chart: JSON.parse(localStorage.getItem("tickvane.chart.settings") ?? "{}"),
      }));
      assert(cs.open && cs.settings.scaleMode === "log" && cs.settings.chartShowGrid === false, `scale and grid written to the settings (${cs.settings.scaleMode}, ${cs.settings.chartShowGrid})`);
      assert(cs.chart.invert === true && cs.chart.indTip === "off" && cs.chart.lastPrice === true, `chart settings stored (${JSON.stringify(cs.chart)})`);
      for (const item of ["Regular", "Invert scale", "Grid", "Always shown"]) {
        await d.click({ css: "#chart-toolbar-shared .ctb-settings .menu-item", has: item });
      }
      await d.mouse.click(5, 5);
    },
  ],
  [
    "a time zone applies to every pane; Default is the machine's zone",
    async (d) => {
      await d.click(`${cell(2)} .cp-tzbtn`);
      await d.click({ css: `${cell(2)} .cp-tzmenu .menu-item`, has: "Tokyo" });
      await d.waitFor(inZone("Asia/Tokyo"), "Tokyo applies to every pane");
      const machine = await d.eval(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      await d.click(`${cell(2)} .cp-tzbtn`);
      await d.click({ css: `${cell(2)} .cp-tzmenu .menu-item`, has: "Default" });
      await d.waitFor(inZone(machine), "Default shows the machine's zone again");
    },
  ],
  [
    "cells, widths, link groups, focus and the alert line survive a reload",
    async (d) => {
      await d.reload();
      await d.waitFor(() => document.querySelectorAll(".chart-pane").length === 4, "four panes after reload");
      await d.waitFor(loadedAll, "charts after reload", 30_000);
      const p = await panes(d);
      const after = await d.eval(() => ({
        side: document.querySelector(".side-panel")?.getBoundingClientRect().width,
        chips: [...document.querySelectorAll(".link-chip")].map((e) => e.getAttribute("aria-label")).join("|"),
        focused: document.querySelector(".grid-cell.focused")?.getAttribute("data-cell"),
      }));
      assertEq(p.map((x) => x.symbol).join(), "NQ,NQ,GC,CL", "cells survive a reload");
      assertEq(after, { side: 280, chips: "Link group 1|Link group 1|Assign link group|Link group 2", focused: "2" }, "frame after reload");
      assertEq(p[2].alertLines, 1, "the alert line comes back");
    },
  ],
  [
    "the rail collapses and expands the side panel; Settings opens its dialog",
    async (d) => {
      await d.click('.rail-btn[aria-label="Watchlist"]');
      assertEq(await d.count(".side-panel"), 0, "choosing the open view collapses the side panel");
      await d.click('.rail-btn[aria-label="Watchlist"]');
      assertEq(await d.count(".side-panel"), 1, "choosing it again expands it");
      await d.click('.rail-btn[aria-label="Settings"]');
      const open = await d.eval(() => ({
        dialog: document.querySelector('dialog.settings-dialog')?.open === true,
        rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
      }));
      assertEq(open, { dialog: true, rail: "Settings" }, "Settings opens its dialog and takes the rail highlight");
      await d.press("Escape");
      const shut = await d.eval(() => ({
        dialog: Boolean(document.querySelector('dialog.settings-dialog')),
        rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
      }));
      assertEq(shut, { dialog: false, rail: "Watchlist" }, "Escape closes it");
    },
  ],
  [
    "?view=editor renders the editor window root",
    async (d) => {
      const editor = await d.page.context().newPage();
      await editor.goto(d.origin + "/?view=editor", { waitUntil: "load" });
      await editor.waitForTimeout(300);
      assert(await editor.evaluate(() => Boolean(document.querySelector(".editor-window")) && !document.querySelector(".workspace")), "editor root");
      await editor.close();
    },
    { engines: ["chromium"] },
  ],
  [
    "no console error, policy violation or outside request",
    async (d) => {
      const problems = await d.problems();
      assert(problems.length === 0, problems.join("; "));
    },
  ],
]);
