// The Indicators dialog, the script editor dock and its back-test tab, walked as a user would, in both engines.
// In the real program the back-test runs against a loopback back-testing sidecar, with the vendor's history
// from a loopback historical service. The detached editor window has a file of its own (editor-window).
// Run from web/: node e2e/run.mjs editor
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { programPath } from "./lib/desktop.mjs";
import { startBacktest } from "./fakes/backtest.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const DB_KEY = "db-EditorKeyAbcdefghijklmnopq";
const REPLY = {
  metrics: {
    total_usd: 4210.5, pnl_pct: 16.84, dd_usd: 1375, dd_pct: 5.5, win_rate: 47.3, wins: 35, trades: 74,
    profit_factor: 1.62, expectancy_usd: 56.9, sharpe: 1.21, total_r: 42.1, max_consec_losses: 6,
  },
  equity: [0, 1, 0.5, 2, 3.5, 2.5, 4, 6, 5, 8].map((equity_r) => ({ equity_r })),
  trades: "ignored by the page",
};

// One line: WebDriver's typing has no plain newline.
const SCRIPT = `const rr = input("Risk:reward ratio", 2.5); const fast = input("Fast length", 9); plot(ema(close, fast), { color: '#ff9800' });`;

const loaded = () => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 0;
const legend = () => [...document.querySelectorAll(".cp-legend .leg-row")].map((r) => ({
  id: r.dataset.id, name: r.querySelector(".leg-name")?.textContent ?? "", dot: r.querySelector(".leg-dot")?.style.background ?? "",
}));
const dockOpen = () => Boolean(document.querySelector(".ind-dock .ind-dock-name"));
const saved = () => JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]");

/** Polls `probe` in the page until `ok` holds for its value; a timeout names the last value seen. */
async function settle(d, probe, ok, what, ms = 30_000) {
  const end = Date.now() + ms;
  let v;
  for (;;) {
    v = await d.eval(probe).catch(() => undefined);
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(v)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Replaces the dock's source as typed and waits until the editor holds exactly that text: the page runs the
 * script after every keystroke, so until then the dock shows errors of partial texts.
 */
async function typeSource(d, text) {
  await d.fill(".ind-dock .ce-ta", text);
  await settle(d, () => document.querySelector(".ind-dock .ce-ta")?.value, (v) => v === text, "the editor to hold the typed text");
}

async function openDialog(d) {
  await d.click({ css: ".ctb-btn", text: "Indicators" });
  await d.waitFor("dialog.ind-modal", "the Indicators dialog");
}

/** The historical service's stand-in: four weeks of one-minute bars for every request. */
async function startHist() {
  const child = spawn(join(dirname(programPath()), "tickvane-hist-fake"), [DB_KEY], { stdio: ["pipe", "pipe", "inherit"] });
  const base = await new Promise((res, rej) => {
    child.once("error", rej);
    createInterface({ input: child.stdout }).once("line", res);
  });
  return { base, close: () => new Promise((r) => { child.once("exit", r); child.stdin.end(); }) };
}

await suite("editor", {
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    const [hist, sidecar] = await Promise.all([startHist(), startBacktest({ reply: REPLY, delayMs: 2500 })]);
    return {
      sidecar,
      env: { DATABENTO_API_KEY: DB_KEY, TICKVANE_ENDPOINT_DATABENTO_HIST: hist.base, TICKVANE_BACKTEST_URL: sidecar.base },
      close: async () => { await Promise.all([hist.close(), sidecar.close()]); },
    };
  },
}, [
  ["the dialog lists its groups; a built-in stays in it, a preset opens the editor", async (d) => {
    await d.waitFor(loaded, "bars loaded", 30_000);
    await openDialog(d);
    assertEq((await d.text("dialog.ind-modal h3")).trim(), "Indicators 0/30", "head");
    assertEq((await d.text(".ind-empty")).trim(), "Add an indicator above. Stack up to 30.", "empty note");
    const groups = await d.eval(() => [...document.querySelectorAll(".ind-group")].map((g) => ({
      caption: g.querySelector(".caption").textContent, adds: [...g.querySelectorAll(".ind-add")].map((b) => b.textContent),
    })));
    assertEq(groups.map((g) => g.caption), ["Built-in", "Scripted · editable"], "no Saved group without saved scripts");
    assertEq(groups[0].adds.slice(0, 3), ["+ MA", "+ EMA", "+ SMA"], "built-ins in table order");
    assertEq(groups[0].adds.length, 29, "every built-in");
    assertEq(groups[1].adds, [
      "+ EMA ribbon", "+ Range box", "+ MACD", "+ Symbol spread", "+ CVD", "+ VWAP", "+ Supertrend", "+ RSI levels",
      "+ ATR", "+ Keltner Channels", "+ Donchian Channels", "+ Ichimoku Cloud", "+ Blank",
    ], "presets then Blank");
    await d.screenshot("dialog-empty");

    await d.click({ css: ".ind-add", text: "+ RSI" });
    await d.waitFor(() => document.querySelectorAll(".ind-row").length === 1, "the built-in listed");
    assert(await d.eval(() => Boolean(document.querySelector("dialog.ind-modal"))), "the dialog stays open after a built-in");
    assertEq(await d.eval(() => document.querySelector(".ind-row .ind-name").title), "Built-in (not editable)", "built-in name");
    assertEq(await d.text(".ind-row .ind-tag"), "built-in", "built-in tag");

    await d.click({ css: ".ind-add", text: "+ EMA ribbon" });
    await d.waitFor(() => !document.querySelector("dialog.ind-modal") && document.querySelector(".ind-dock .ind-dock-name")?.value === "EMA ribbon", "the preset open in the dock");
    assertEq(await d.eval(() => document.querySelector(".ind-tab.active").textContent), "Code", "on the Code tab");
    await d.waitFor(() => [...document.querySelectorAll(".leg-name")].some((e) => e.textContent === "EMA ribbon"), "the preset in the legend");
    assertEq((await d.eval(legend)).map((l) => l.name), ["RSI", "EMA ribbon"], "legend");
    // The chart's bottom edge moves up by the dock's height.
    const [chart, dock] = [await d.rect(".cp-chart"), await d.rect(".ind-dock")];
    assert(Math.abs(chart.y + chart.height - dock.y) < 2, `chart ends where the dock starts (${JSON.stringify({ chart, dock })})`);

    await openDialog(d);
    assertEq(await d.eval(() => [...document.querySelectorAll(".ind-row")].map((r) => r.classList.contains("on"))), [false, true], "the open script highlighted");
    await d.screenshot("dialog-rows");
    await d.click('dialog.ind-modal button[aria-label="Close"]');
    await d.waitFor(() => !document.querySelector("dialog.ind-modal"), "the dialog closed");
  }],
  ["the dock renames, redraws on every edit and saves", async (d) => {
    await d.fill(".ind-dock-name", "My strategy");
    await d.waitFor(() => [...document.querySelectorAll(".leg-name")].some((e) => e.textContent === "My strategy"), "the legend follows the name");
    await typeSource(d, SCRIPT);
    await d.waitFor(() => [...document.querySelectorAll(".cp-legend .leg-row")].some((r) => r.querySelector(".leg-dot").style.background === "rgb(255, 152, 0)"), "the new script drawn in its colour", 30_000);
    await d.click(".ind-dock-save");
    assertEq(await d.text(".ind-dock-save"), "Saved ✓", "saved flag");
    assertEq(await d.eval(saved), [{ id: "saved_My strategy", name: "My strategy", source: SCRIPT }], "stored");
    await d.screenshot("dock-saved");
    await d.waitFor(() => document.querySelector(".ind-dock-save").textContent === "Save", "the flag drops");
    await openDialog(d);
    assertEq(await d.eval(() => [...document.querySelectorAll('.ind-group[aria-label="Saved"] .ind-add')].map((b) => b.textContent)), ["+ My strategy"], "saved group");
    await d.press("Escape");
    await d.waitFor(() => !document.querySelector("dialog.ind-modal"), "Escape closes the dialog");
  }],
  ["the back-test tab runs the strategy's settings and shows the answer", async (d) => {
    await d.click({ css: ".ind-tab", text: "Backtest" });
    assertEq((await d.text(".bt-empty")).trim(), "Pick a window and run a backtest to see the strategy's stats over history.", "empty text");
    assertEq((await d.text(".bt-run")).trim(), "Run backtest · CL", "run button");
    await d.eval(() => {
      const s = document.querySelector('select[aria-label="Backtest window"]');
      s.value = "1";
      s.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await d.click(".bt-run");
    if (d.engine === "chromium") {
      await d.waitFor(() => document.querySelector(".bt-error")?.textContent === "Desktop app only", "preview's refusal shown");
      assertEq((await d.text(".bt-empty")).trim(), "Pick a window and run a backtest to see the strategy's stats over history.", "empty text again");
      await d.screenshot("backtest-preview");
      return;
    }
    // The run shows how long it has taken while the service works.
    await d.waitFor(() => document.querySelector(".bt-run")?.textContent === "Running backtest…" &&
      /^Elapsed 0:0[1-9]$/.test(document.querySelector(".bt-elapsed")?.textContent ?? ""), "the elapsed time of the run", 30_000);
    await d.screenshot("backtest-running");
    await d.waitFor(".bt-cards", "the cards", 60_000);
    assertEq(await d.count(".bt-elapsed"), 0, "no elapsed time once the answer is in");
    const cards = await d.eval(() => [...document.querySelectorAll(".bt-card")].map((c) => [
      c.querySelector(".bt-cap").textContent, c.querySelector(".bt-val").textContent, c.querySelector(".bt-val").className,
    ]));
    // Money is grouped as the page's locale groups it.
    const [pnl, dd, pay] = await d.eval(() => [4211, 1375, 57].map((n) => new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(n)));
    assertEq(cards, [
      ["Total PnL", `$${pnl} 16.84%`, "bt-val pos"], ["Max drawdown", `$${dd} 5.5%`, "bt-val neg"],
      ["Profitable trades", "47.3% 35/74", "bt-val"], ["Profit factor", "1.62", "bt-val pos"],
    ], "cards");
    assertEq(await d.eval(() => [...document.querySelectorAll(".bt-line")].map((l) => l.textContent)), [`Expected payoff$${pay}`, "Sharpe1.21", "Total42.1R", "Max consec losses6"], "lines");
    assertEq(await d.count(".bt-equity line"), 10, "zero line and nine steps");
    assert((await d.text(".bt-note")).startsWith("Last 4 years · equal-thirds scale-out"), "note names the window");
    const runs = d.fakes.sidecar.runs;
    assertEq(runs.length, 1, "one back-test request");
    assertEq(Object.keys(runs[0].params).sort(), ["rr", "tz"], "only the known input and tz");
    assertEq(runs[0].params.rr, 2.5, "the declared value");
    assert(runs[0].candles > 1000 && runs[0].dollar > 1000, `five-minute bars and the dollar series (${runs[0].candles}, ${runs[0].dollar})`);
    assertEq([runs[0].first.time % 300, runs[0].last.time % 300], [0, 0], "bars on five-minute boundaries");
    await d.screenshot("backtest");
    await d.click({ css: ".ind-tab", text: "Code" });
  }],
  ["dragging the dock's top edge resizes it and the height is kept", async (d) => {
    if (!(await d.eval(dockOpen))) {
      await openDialog(d);
      await d.click({ css: ".ind-add", text: "+ Blank" });
      await d.waitFor(dockOpen, "the dock");
    }
    const before = await d.rect(".ind-dock");
    await d.drag({ x: before.x + 300, y: before.y + 1 }, { x: before.x + 300, y: before.y - 99 });
    const after = await d.rect(".ind-dock");
    assertEq(Math.round(after.height - before.height), 100, "100 px taller");
    assertEq(await d.eval(() => localStorage.getItem("tickvane.ind.dockh")), String(Math.round(after.height)), "stored");
    const chart = await d.rect(".cp-chart");
    assert(Math.abs(chart.y + chart.height - after.y) < 2, "the chart follows");
    await d.drag({ x: after.x + 300, y: after.y + 1 }, { x: after.x + 300, y: 0 });
    assertEq(Math.round((await d.rect(".ind-dock")).height), 640, "held at 640");
  }],
  ["with 30 indicators every add is disabled; a script added at 29 opens the editor", async (d) => {
    const list = Array.from({ length: 29 }, (_, n) => ({ id: `ind_${n}`, name: "MA", kind: "builtin", source: "", builtin: { native: "MA", overlay: true }, visible: false, slot: n }));
    // Written as the page goes, so no last write of the pane's own list comes after it.
    await d.eval((l) => addEventListener("pagehide", () => localStorage.setItem("tickvane.indicators", JSON.stringify(l))), list);
    await d.reload();
    await openDialog(d);
    assertEq((await d.text("dialog.ind-modal h3")).trim(), "Indicators 29/30", "head at 29");
    await d.click({ css: ".ind-add", text: "+ Blank" });
    await d.waitFor(() => document.querySelector(".ind-dock .ind-dock-name")?.value === "Custom", "the blank script open in the dock");
    assertEq(await d.eval(() => document.querySelector(".ind-dock .ce-ta").value), "plot(ema(close, 20), { color: '#26a69a' });\n", "blank template");
    // A failing script keeps the editor usable: its error in the dock's foot and as the dialog's badge.
    await typeSource(d, "plot(nosuch(close));");
    // Errors of the partial texts come first; the whole text's error names the call.
    const err = await settle(d, () => document.querySelector(".ind-dock .ind-foot-err")?.textContent, (v) => typeof v === "string" && v.includes("nosuch"), "the error naming the call in the foot");
    await openDialog(d);
    assertEq((await d.text("dialog.ind-modal h3")).trim(), "Indicators 30/30", "head at 30");
    assertEq(await d.eval(() => document.querySelector(".ind-row:last-child .ind-err")?.title), err, "the dialog's badge");
    const adds = await d.eval(() => [...document.querySelectorAll(".ind-add")].map((b) => b.disabled));
    assert(adds.length > 40 && adds.every(Boolean), `every add disabled (${adds.filter((x) => !x).length} enabled)`);
    await d.screenshot("full");
    await d.press("Escape");
  }],
  ["no console error", async (d) => {
    assertEq(await d.problems(), [], "problems");
  }],
]);
