// The chart's companions walked as a user would: two compare symbols added through "+ vs" and drawn as
// percent lines in their own pane, a news dot clicked open, the forecast switched on (the preview, since no
// forecasting service runs), and a snapshot saved and copied. In the real program the snapshot goes through
// the back end into the pictures folder of the temporary HOME.
import { copyFileSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { artifacts, assert, assertEq, suite } from "./lib/driver.mjs";

const chart = () => document.querySelector(".cp-chart")?.__vaneChart;

/** Adds a compare symbol by typing it into the "+ vs" search box. */
async function addCompare(d, sym) {
  await d.click(".ctb-cmp-add");
  await d.waitFor('.ctb-cmp-menu input[placeholder="Compare symbol…"]', "the compare search box");
  await d.type('.ctb-cmp-menu input[placeholder="Compare symbol…"]', sym);
  await d.waitFor({ css: ".ctb-cmp-menu .symsearch-row.active .symsearch-sym", text: sym }, `a hit for ${sym}`, 10000);
  await d.press("Enter");
  await d.waitFor({ css: ".ctb-cmp-chip .ctb-cmp-sym", text: sym }, `the ${sym} chip`, 10000);
}

/** The visible news dot nearest the chart's middle, in page coordinates. */
const visibleDot = () => {
  const el = document.querySelector(".cp-chart");
  const c = el.__vaneChart;
  const area = c.candleArea();
  const r = el.getBoundingClientRect();
  const dots = c.overlays().filter((o) => o.name === "vaneEvent");
  let best = null;
  for (const o of dots) {
    const p = c.toPixel(o.points[0].timestamp, 0);
    if (!p || p.x < area.left + 12 || p.x > area.left + area.width - 12) continue;
    if (!best || Math.abs(p.x - area.width / 2) < Math.abs(best.x - area.width / 2)) best = { x: p.x, id: o.id };
  }
  return best && { x: r.left + best.x, y: r.top + area.top + area.height - 14, dots: dots.length, left: r.left, width: r.width };
};

/** Width and height from a PNG's header. */
function pngSize(bytes) {
  assertEq([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  assertEq(bytes.subarray(12, 16).toString("latin1"), "IHDR", "PNG header chunk");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

await suite("chart-companions", {}, [
  ["two compare symbols are added and drawn as percent lines in their own pane", async (d) => {
    await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 0, "bars loaded", 30000);
    await addCompare(d, "NQ");
    await addCompare(d, "GC");
    assertEq(await d.eval(() => [...document.querySelectorAll(".ctb-cmp-chip .ctb-cmp-sym")].map((e) => e.textContent)), ["NQ", "GC"], "chips in order");
    await d.waitFor(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      return c.describeIndicators().some((i) => i.name === "compareRS" && i.paneId === "compareRS" && i.rows > 0);
    }, "the compare indicator drawn", 30000);
    const s = await d.eval(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const ind = c.describeIndicators().find((i) => i.name === "compareRS");
      return { rows: ind.rows, bars: c.dataCount(), stored: JSON.parse(localStorage.getItem("tickvane.compare:v1")).map((e) => e.symbol) };
    });
    assertEq(s.stored, ["NQ", "GC"], "the list is stored");
    assert(s.rows > s.bars / 2, `rows for most bars (${s.rows} of ${s.bars})`);
    await d.screenshot("compare");
    // The pane's own symbol is refused.
    const own = await d.eval(() => document.querySelector(".chart-pane").dataset.symbol);
    await d.click(".ctb-cmp-add");
    await d.type('.ctb-cmp-menu input[placeholder="Compare symbol…"]', own);
    await d.waitFor({ css: ".ctb-cmp-menu .symsearch-row.active .symsearch-sym", text: own }, "a hit for the own symbol", 10000);
    await d.press("Enter");
    assertEq(await d.count(".ctb-cmp-chip"), 2, "the pane's own symbol is not compared");
    await d.press("Escape");
    await d.click('.ctb-cmp-chip button[aria-label="Remove NQ"]');
    await d.waitFor(() => document.querySelectorAll(".ctb-cmp-chip").length === 1, "NQ removed");
  }],
  ["a news dot opens its pop-up, and a press outside closes it", async (d) => {
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneEvents" }) > 0, "news dots drawn", 30000);
    const n = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneEvents" }));
    assert(n <= 60, `at most 60 dots (${n})`);
    await d.waitFor(visibleDot, "a dot in view", 10000);
    const at = await d.eval(visibleDot);
    await d.mouse.click(at.x, at.y);
    await d.waitFor(".evt-pop", "the pop-up");
    const pop = await d.rect(".evt-pop");
    assertEq(Math.round(pop.width), 280, "pop-up width");
    const centre = pop.x + pop.width / 2 - at.left;
    assert(centre >= 149 && centre <= at.width - 149, `pop-up centre kept off the edges (${centre})`);
    assert((await d.text(".evt-pop .evt-pop-title")).length > 0, "the event's title");
    await d.screenshot("news-pop");
    await d.mouse.click(at.left + 40, pop.y - 200);
    await d.waitFor(() => !document.querySelector(".evt-pop"), "closed by a press outside");
  }],
  ["the forecast switch draws the labelled preview line, hidden while a replay runs", async (d) => {
    await d.click(".ctb-forecast");
    await d.waitFor(() => document.querySelector(".leg-forecast .leg-name")?.textContent === "Forecast · preview (no model)", "the legend's forecast row", 30000);
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneForecast" }) === 1, "the forecast line", 30000);
    const f = await d.eval(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const o = c.overlays().find((x) => x.name === "vaneForecast");
      return { points: o.points.length, real: o.extendData.real, button: document.querySelector(".ctb-forecast").textContent, active: document.querySelector(".ctb-forecast").classList.contains("active") };
    });
    assert(f.points >= 7, `the last close and at least six forecast bars (${f.points})`);
    assertEq([f.real, f.button, f.active], [false, "Forecast", true], "preview, finished, switched on");
    await d.screenshot("forecast");
    // A replay hides it: the line is built from every loaded bar, the replay's future included.
    await d.click(".ctb-replay");
    await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
    await d.waitFor(".replay-bar", "the replay bar");
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneForecast" }) === 0, "no forecast while replaying");
    await d.click(".rp-exit");
    await d.waitFor(() => !document.querySelector(".replay-bar"), "the replay ended");
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneForecast" }) === 1, "the forecast back after Exit", 30000);
    await d.click(".leg-forecast .leg-name");
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.countOverlays({ groupId: "vaneForecast" }) === 0 && !document.querySelector(".leg-forecast"), "switched off from the legend");
  }],
  ["preview: a snapshot is downloaded", async (d) => {
    await d.click('button[aria-label="Snapshot the chart"]');
    await d.waitFor({ css: ".ctb-snapmenu .menu-item", text: "Download image" }, "the snapshot menu");
    assertEq(await d.text(".ctb-snapmenu .caption"), "Chart snapshot", "menu heading");
    await d.click({ css: ".ctb-snapmenu .menu-item", text: "Download image" });
    await d.waitFor(() => document.querySelector(".ctb-flash")?.textContent === "Downloaded", "the Downloaded flash", 15000);
  }, { engines: ["chromium"] }],
  ["desktop: a snapshot is saved into the pictures folder as a PNG of the chart's size", async (d) => {
    await d.click('button[aria-label="Snapshot the chart"]');
    await d.click({ css: ".ctb-snapmenu .menu-item", text: "Download image" });
    await d.waitFor(() => document.querySelector(".ctb-flash")?.textContent === "Saved to Pictures", "the Saved to Pictures flash", 20000);
    const size = await d.eval(() => {
      const el = document.querySelector(".cp-chart");
      return { width: Math.round(el.clientWidth * devicePixelRatio), height: Math.round(el.clientHeight * devicePixelRatio), sym: document.querySelector(".chart-pane").dataset.symbol };
    });
    const folder = join(d.home, "Pictures", "tickvane");
    const files = readdirSync(folder).filter((f) => f.startsWith(`${size.sym}-1m-`) && f.endsWith(".png"));
    assertEq(files.length >= 1, true, `a snapshot file in ${folder}: ${readdirSync(folder)}`);
    assert(/^[A-Za-z0-9_-]+-1m-\d{8}-\d{4}\.png$/.test(files[0]), `file name ${files[0]}`);
    const png = readFileSync(join(folder, files[0]));
    assertEq(pngSize(png), { width: size.width, height: size.height }, "the image is the chart's size");
    // Kept beside the screenshots, to look at the caption and the background.
    copyFileSync(join(folder, files[0]), join(artifacts, "chart-companions-saved-file-webkit.png"));
    await d.click('button[aria-label="Snapshot the chart"]');
    await d.click({ css: ".ctb-snapmenu .menu-item", text: "Copy image" });
    await d.waitFor(() => ["Copied", "Copy failed"].includes(document.querySelector(".ctb-flash")?.textContent), "the copy flash", 20000);
    await d.screenshot("snapshot-flash");
  }, { engines: ["webkit"] }],
  ["no console error", async (d) => {
    assertEq(await d.problems(), [], "problems");
  }],
]);
