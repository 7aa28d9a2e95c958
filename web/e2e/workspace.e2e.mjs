// Browser test of the workspace in preview mode: Debian's Chromium on a fresh profile, the built page served on
// loopback with the application's policy header. Checks the default grid, per-cell symbol, interval and chart
// type, link groups, the side panel's bounds, state across a reload, the pane's own context menu and an alert
// line made from it. Screenshots go to e2e/artifacts/. Run: node e2e/workspace.e2e.mjs (from web/).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { buildDist, cleanup, launch, policy, serve, watchedPage, webDir } from "./lib/workspace-page.mjs";

const artifacts = join(webDir, "e2e", "artifacts");
const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

const cell = (i) => `.grid-cell[data-cell="${i}"]`;

/** What each visible pane shows: its attributes and what its chart holds. */
function panes(page) {
  return page.evaluate(() => [...document.querySelectorAll(".chart-pane")].map((p) => {
    const c = p.querySelector(".cp-chart")?.__vaneChart;
    return {
      symbol: p.dataset.symbol, interval: Number(p.dataset.interval), type: p.dataset.type,
      header: p.querySelector(".cp-header")?.textContent ?? "",
      chart: c ? c.describe() : null,
      alertLines: c ? c.countOverlays({ groupId: "priceAlerts" }) : -1,
    };
  }));
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 8000 });
    return true;
  } catch {
    check(false, `timed out waiting: ${what}`);
    return false;
  }
}

const loadedAll = () => [...document.querySelectorAll(".cp-chart")].every((c) => c.__vaneChart && c.__vaneChart.dataCount() > 0);

async function main() {
  mkdirSync(artifacts, { recursive: true });
  const csp = policy();
  const dist = buildDist();
  const server = await serve(dist.dir, csp);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const run = await launch({ width: 1440, height: 900 });
  try {
    const { page, problems } = await watchedPage(run.context);
    const resp = await page.goto(origin + "/", { waitUntil: "load" });
    check(resp?.headers()["content-security-policy"] === csp, "page served with the application's policy");
    await waitFor(page, loadedAll, null, "first chart loaded");

    // ---- first launch ----
    let p = await panes(page);
    check(p.length === 1 && p[0].symbol === "CL", `default grid is one CL chart (${p.map((x) => x.symbol)})`);
    check(p[0].header.includes("Crude Oil (WTI)") && p[0].header.includes("1m") && p[0].header.includes("NYMEX"), `header names the instrument (${p[0].header})`);
    check(p[0].chart?.ticker === "CL.v.0" && p[0].chart.bars > 1000, `chart holds CL's one-minute history (${JSON.stringify(p[0].chart)})`);
    const first = await page.evaluate(() => ({
      side: document.querySelector(".side-panel")?.getBoundingClientRect().width,
      dom: Boolean(document.querySelector('[data-slot="DomLadder"]')),
      rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
      active: localStorage.getItem("tickvane.active"),
      ai: document.querySelector(".status-btn")?.textContent,
      chip: document.querySelectorAll(".link-chip").length,
    }));
    check(first.side === 320, `side panel 320 px wide (${first.side})`);
    check(first.dom, "depth-of-market pane shown");
    check(first.rail === "Watchlist", `rail highlights the watchlist (${first.rail})`);
    check(first.active === "CL", "focused instrument stored as CL");
    check(first.ai === "SimAI off", `status shows Sim and AI off (${first.ai})`);
    check(first.chip === 0, "no link chip with one chart");
    await page.screenshot({ path: join(artifacts, "workspace-default.png") });

    // ---- one chart: interval and type redraw it ----
    const barsAt1 = p[0].chart.bars;
    await page.click('.chart-toolbar .ctb-btn:text-is("5m")');
    await waitFor(page, () => document.querySelector(".chart-pane")?.dataset.interval === "5", null, "5m applied");
    p = await panes(page);
    check(p[0].header.includes("5m") && p[0].chart.bars < barsAt1 / 3, `5m redraws with fewer bars (${p[0].chart.bars} of ${barsAt1})`);
    check(await page.evaluate(() => localStorage.getItem("tickvane.chart.tf")) === "5", "interval stored");

    // custom interval through the menu: 7m joins the custom list and is selected
    await page.click(".ctb-ivmore");
    await page.fill('input[aria-label="Custom interval"]', "7m");
    await page.press('input[aria-label="Custom interval"]', "Enter");
    await waitFor(page, () => document.querySelector(".chart-pane")?.dataset.interval === "7", null, "7m applied");
    check(await page.evaluate(() => localStorage.getItem("tickvane.chart.custom")) === "[7]", "custom 7m stored");
    await page.click('.chart-toolbar .ctb-btn:text-is("5m")');

    // ---- four cells ----
    await page.click('button[aria-label="Chart layout"]');
    await page.click('.layout-pop [data-layout="4"]');
    await waitFor(page, () => document.querySelectorAll(".chart-pane").length === 4, null, "four panes");
    await waitFor(page, loadedAll, null, "four charts loaded");
    const shared = await page.evaluate(() => ({
      toolbars: document.querySelectorAll(".chart-toolbar").length,
      inStrip: document.querySelectorAll("#chart-toolbar-shared .chart-toolbar").length,
      strips: document.querySelectorAll("#chart-draw-shared .chart-draw").length,
      chips: document.querySelectorAll(".link-chip").length,
    }));
    check(shared.toolbars === 1 && shared.inStrip === 1 && shared.strips === 1, `one shared toolbar and drawing strip (${JSON.stringify(shared)})`);
    check(shared.chips === 4, "a link chip per cell");

    // symbol of cell 2 through its header
    await page.click(`${cell(2)} .cp-name`);
    await page.fill(`${cell(2)} .cp-picker input`, "GC");
    await page.press(`${cell(2)} .cp-picker input`, "Enter");
    await waitFor(page, () => document.querySelectorAll(".chart-pane")[2]?.querySelector(".cp-chart")?.__vaneChart?.describe().ticker === "GC.v.0", null, "cell 2 shows GC");
    p = await panes(page);
    check(p.map((x) => x.symbol).join() === "CL,CL,GC,CL", `only cell 2 changed symbol (${p.map((x) => x.symbol)})`);
    check(p[2].header.includes("Gold") && p[0].chart.ticker === "CL.v.0", "cell 2's header and chart follow; the others keep CL");

    // interval of cell 1: focus it, use the shared toolbar
    await page.click(`${cell(1)} .cp-stage`, { position: { x: 120, y: 200 } });
    await page.click('#chart-toolbar-shared .ctb-btn:text-is("15m")');
    await waitFor(page, () => document.querySelectorAll(".chart-pane")[1]?.dataset.interval === "15", null, "cell 1 at 15m");
    p = await panes(page);
    check(p.map((x) => x.interval).join() === "5,15,5,5", `only cell 1 changed interval (${p.map((x) => x.interval)})`);
    check(p[1].chart.bars < p[0].chart.bars, "cell 1's chart redrawn with 15-minute bars");

    // chart type of cell 3
    await page.click(`${cell(3)} .cp-stage`, { position: { x: 120, y: 200 } });
    await page.click("#chart-toolbar-shared .ctb-type");
    await page.click('#chart-toolbar-shared .ctb-menu .menu-item:text-is("Bars")');
    await waitFor(page, () => document.querySelectorAll(".chart-pane")[3]?.dataset.type === "ohlc", null, "cell 3 shows bars");
    p = await panes(page);
    check(p.map((x) => x.chart.candleType).join() === "candle_solid,candle_solid,candle_solid,ohlc", `only cell 3's chart type changed (${p.map((x) => x.chart.candleType)})`);

    // ---- link groups ----
    await page.click(`${cell(0)} .link-chip`);
    await page.click(`${cell(1)} .link-chip`);
    await page.click(`${cell(3)} .link-chip`);
    await page.click(`${cell(3)} .link-chip`);
    const chips = await page.$$eval(".link-chip", (els) => els.map((e) => e.getAttribute("aria-label")));
    check(chips.join("|") === "Link group 1|Link group 1|Assign link group|Link group 2", `chips cycle (${chips.join("|")})`);
    await page.click(`${cell(0)} .cp-stage`, { position: { x: 120, y: 200 } });
    await page.fill(".top-search input", "NQ");
    await page.press(".top-search input", "Enter");
    await waitFor(page, () => document.querySelectorAll(".chart-pane")[1]?.dataset.symbol === "NQ", null, "linked cell follows");
    p = await panes(page);
    check(p.map((x) => x.symbol).join() === "NQ,NQ,GC,CL", `a symbol change reaches linked cells only (${p.map((x) => x.symbol)})`);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(artifacts, "workspace-four.png") });

    // ---- side panel bounds ----
    const drag = async (toX) => {
      const handle = await page.locator(".side-handle").boundingBox();
      await page.mouse.move(handle.x + 3, handle.y + 200);
      await page.mouse.down();
      await page.mouse.move(toX, handle.y + 200, { steps: 4 });
      await page.mouse.up();
      return page.evaluate(() => document.querySelector(".side-panel").getBoundingClientRect().width);
    };
    const wide = await drag(10);
    const narrow = await drag(1430);
    check(wide === 560 && narrow === 220, `side panel held between 220 and 560 (${wide}, ${narrow})`);
    const h = await page.locator(".side-handle").boundingBox();
    const mid = await drag(h.x + 3 - 60);
    check(mid === 280 && (await page.evaluate(() => localStorage.getItem("tickvane.side.width"))) === "280", `drag commits and stores the width (${mid})`);

    // ---- column divider: a drag far past the neighbour stops at 12 % of the total ----
    const div = await page.locator(".grid-divider.col").boundingBox();
    await page.mouse.move(div.x + 4, div.y + 100);
    await page.mouse.down();
    await page.mouse.move(div.x + 2000, div.y + 100, { steps: 5 });
    await page.mouse.up();
    const widths = await page.evaluate(() => [0, 1].map((i) => document.querySelector(`.grid-cell[data-cell="${i}"]`).getBoundingClientRect().width));
    const share = widths[1] / (widths[0] + widths[1]);
    check(Math.abs(share - 0.12) < 0.01, `divider stops with the neighbour at 12 % (${(share * 100).toFixed(1)} %)`);
    const dv = await page.locator(".grid-divider.col").boundingBox();
    await page.mouse.move(dv.x + 4, dv.y + 100);
    await page.mouse.down();
    await page.mouse.move(div.x + 4, div.y + 100, { steps: 5 });
    await page.mouse.up();

    // ---- the pane's own context menu and an alert line ----
    const stage = await page.locator(`${cell(2)} .cp-stage`).boundingBox();
    const at = { x: stage.x + stage.width * 0.4, y: stage.y + stage.height * 0.45 };
    const prevented = await page.evaluate(({ x, y }) => {
      const el = document.elementFromPoint(x, y);
      const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 });
      el.dispatchEvent(ev);
      return ev.defaultPrevented;
    }, at);
    check(prevented, "the web view's own menu is suppressed over the chart");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    await page.mouse.click(at.x, at.y, { button: "right" });
    const menu = await page.$$eval(`${cell(2)} .cp-ctx .menu-item`, (els) => els.map((e) => e.textContent));
    check(menu[0] === "Reset chart view" && /^Copy price \d+\.\d$/.test(menu[1]) && /^Set alert at /.test(menu[2]), `pane menu opens (${menu.join(" | ")})`);
    check(menu.some((m) => /^Buy (limit|stop) 1 @ /.test(m)) && menu.some((m) => /^Sell (limit|stop) 1 @ /.test(m)), "paper broker: Buy and Sell offered");
    const alertText = menu[2];
    await page.click(`${cell(2)} .cp-ctx .menu-item:text-is("${alertText}")`);
    const alertPrice = Number(alertText.replace("Set alert at ", ""));
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tickvane.alerts") ?? "[]"));
    check(stored.length === 1 && stored[0].symbol === "GC" && stored[0].price === alertPrice, `alert stored for GC at ${alertPrice} (${JSON.stringify(stored)})`);
    p = await panes(page);
    check(p[2].alertLines === 1 && p[0].alertLines === 0, `alert line drawn on GC's chart only (${p.map((x) => x.alertLines)})`);
    // a right-click on the line opens the menu again and leaves the line in place
    await page.mouse.click(at.x, at.y, { button: "right" });
    await page.waitForTimeout(100);
    p = await panes(page);
    check(p[2].alertLines === 1, "right-click on the alert line does not remove it");
    await page.mouse.click(5, 5);

    // ---- drawings: Alt T in the focused pane, its own menu on right-click, removal ----
    const segments = () => page.evaluate(() => [...document.querySelectorAll(".cp-chart")].map((c) => c.__vaneChart.countOverlays({ name: "segment" })));
    await page.focus(".top-search input");
    await page.keyboard.press("Alt+t");
    check((await segments()).every((n) => n === 0), "Alt T while typing in a field starts nothing");
    await page.mouse.click(5, 5);
    await page.keyboard.press("Alt+t");
    check((await segments()).join() === "0,0,1,0", `Alt T starts a trend line in the focused pane only (${await segments()})`);
    const a = { x: stage.x + stage.width * 0.25, y: stage.y + stage.height * 0.3 };
    const b = { x: stage.x + stage.width * 0.55, y: stage.y + stage.height * 0.6 };
    await page.mouse.click(a.x, a.y);
    await page.mouse.click(b.x, b.y);
    await page.mouse.move(5, 400);
    await page.mouse.click((a.x + b.x) / 2, (a.y + b.y) / 2, { button: "right" });
    await page.waitForTimeout(100);
    const drawMenu = await page.$$eval(`${cell(2)} .cp-ctx .menu-item`, (els) => els.map((e) => e.textContent));
    check(drawMenu.join("|") === "Lock|Remove", `right-click on a drawing opens its menu (${drawMenu.join("|")})`);
    check((await segments())[2] === 1, "the drawing is still there after the right-click");
    if (drawMenu.includes("Remove")) {
      await page.click(`${cell(2)} .cp-ctx .menu-item:text-is("Remove")`);
      check((await segments())[2] === 0, "Remove takes the drawing away");
    }

    // ---- chart settings menu: stays open while choosing, writes the settings ----
    await page.click('#chart-toolbar-shared button[aria-label="Chart settings"]');
    for (const item of ["Logarithmic", "Invert scale", "Grid", "Hidden"]) {
      await page.click(`#chart-toolbar-shared .ctb-settings .menu-item:has-text("${item}")`);
    }
    const cs = await page.evaluate(() => ({
      open: Boolean(document.querySelector("#chart-toolbar-shared .ctb-settings")),
      settings: JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}"),
      chart: JSON.parse(localStorage.getItem("tickvane.chart.settings") ?? "{}"),
    }));
    check(cs.open && cs.settings.scaleMode === "log" && cs.settings.chartShowGrid === false, `scale and grid written to the settings (${cs.settings.scaleMode}, ${cs.settings.chartShowGrid})`);
    check(cs.chart.invert === true && cs.chart.indTip === "off" && cs.chart.lastPrice === true, `chart settings stored (${JSON.stringify(cs.chart)})`);
    for (const item of ["Regular", "Invert scale", "Grid", "Always shown"]) {
      await page.click(`#chart-toolbar-shared .ctb-settings .menu-item:has-text("${item}")`);
    }
    await page.mouse.click(5, 5);

    // ---- time zone: Tokyo, then Default again ----
    await page.click(`${cell(2)} .cp-tzbtn`);
    await page.click(`${cell(2)} .cp-tzmenu .menu-item:has-text("Tokyo")`);
    p = await panes(page);
    check(p.every((x) => x.chart.timezone === "Asia/Tokyo"), "Tokyo applies to every pane");
    const machine = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
    await page.click(`${cell(2)} .cp-tzbtn`);
    await page.click(`${cell(2)} .cp-tzmenu .menu-item:has-text("Default")`);
    p = await panes(page);
    check(p.every((x) => x.chart.timezone === machine), `Default shows the machine's zone again (${p[0].chart.timezone})`);

    // ---- reload ----
    await page.reload({ waitUntil: "load" });
    await waitFor(page, () => document.querySelectorAll(".chart-pane").length === 4, null, "four panes after reload");
    await waitFor(page, loadedAll, null, "charts after reload");
    p = await panes(page);
    const after = await page.evaluate(() => ({
      side: document.querySelector(".side-panel")?.getBoundingClientRect().width,
      chips: [...document.querySelectorAll(".link-chip")].map((e) => e.getAttribute("aria-label")).join("|"),
      focused: document.querySelector(".grid-cell.focused")?.getAttribute("data-cell"),
    }));
    check(p.map((x) => x.symbol).join() === "NQ,NQ,GC,CL", `cells survive a reload (${p.map((x) => x.symbol)})`);
    check(after.side === 280, `side width survives (${after.side})`);
    check(after.chips === "Link group 1|Link group 1|Assign link group|Link group 2", "link groups survive");
    check(after.focused === "2", `focus survives (${after.focused})`);
    check(p[2].alertLines === 1, "the alert line comes back");

    // ---- rail: the open view collapses the panel, again expands it ----
    await page.click('.rail-btn[aria-label="Watchlist"]');
    check((await page.$(".side-panel")) === null, "choosing the open view collapses the side panel");
    await page.click('.rail-btn[aria-label="Watchlist"]');
    check((await page.$(".side-panel")) !== null, "choosing it again expands it");

    await page.click('.rail-btn[aria-label="Settings"]');
    const open = await page.evaluate(() => ({
      dialog: document.querySelector('dialog[data-slot="SettingsDialog"]')?.open === true,
      rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
    }));
    check(open.dialog && open.rail === "Settings", `Settings opens its dialog and takes the rail highlight (${JSON.stringify(open)})`);
    await page.keyboard.press("Escape");
    const shut = await page.evaluate(() => ({
      dialog: Boolean(document.querySelector('dialog[data-slot="SettingsDialog"]')),
      rail: document.querySelector(".rail-btn.active")?.getAttribute("aria-label"),
    }));
    check(!shut.dialog && shut.rail === "Watchlist", `Escape closes it (${JSON.stringify(shut)})`);

    // ---- editor window root ----
    const editor = await run.context.newPage();
    await editor.goto(origin + "/?view=editor", { waitUntil: "load" });
    await editor.waitForTimeout(300);
    check(await editor.evaluate(() => Boolean(document.querySelector(".editor-window")) && !document.querySelector(".workspace")), "?view=editor renders the editor window root");
    await editor.close();

    const v = await page.evaluate(() => window.__violations);
    for (const x of v) problems.push(`policy violation: ${x}`);
    check(problems.length === 0, `no console error, policy violation or outside request${problems.length ? `: ${problems.join("; ")}` : ""}`);
  } finally {
    await run.close();
    server.close();
    cleanup(dist);
  }
  if (failures.length) {
    console.error(`workspace browser test: ${failures.length} failure(s)`);
    process.exit(1);
  }
  console.log("workspace browser test: all checks passed");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
