// The detached indicator-editor window in the real program (a second window of the desktop shell): the script
// open in a pane's dock goes to the window, is edited and saved there and the pane follows; the window's own
// close brings the dock back; re-attach and removing the script destroy the window. WebKit only: preview mode
// has no second window.
// Run from web/: node e2e/run.mjs editor-window
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SCRIPT = `const rr = input("Risk:reward ratio", 2.5); plot(ema(close, 9), { color: '#ff9800' });`;
const WINDOW_SCRIPT = "plot(ema(close, 30), { color: '#e91e63' });";
const list = [{ id: "ind_0", name: "My strategy", kind: "script", source: SCRIPT, visible: true, slot: 0 }];
const dockOpen = () => Boolean(document.querySelector(".ind-dock .ind-dock-name"));

await suite("editor-window", { storage: { "tickvane.indicators": JSON.stringify(list) } }, [
  ["the legend's Code button opens the script in the dock", async (d) => {
    await d.waitFor('.leg-row[data-id="ind_0"]', "the script in the legend", 30_000);
    await d.click('.leg-row[data-id="ind_0"] button[aria-label="Edit indicator code"]');
    await d.waitFor(() => document.querySelector(".ind-dock .ind-dock-name")?.value === "My strategy", "the dock");
  }, { engines: ["webkit"] }],
  ["the detached window edits and saves the pane's script; closing it brings the dock back", async (d) => {
    const id = await d.eval(() => document.querySelector(".ind-dock").dataset.id);
    await d.click('button[aria-label="Detach editor"]');
    await d.waitFor({ css: ".ind-dock.detached span", text: "Editor is open in a separate window" }, "the detached bar");
    const win = await d.newWindow();
    await d.useWindow(win);
    try {
      await d.waitFor(() => document.querySelector(".ew-name")?.textContent === "My strategy", "the window took the open script");
      assertEq(await d.eval(() => document.querySelector(".ew-text").getAttribute("aria-label")), "My strategy indicator source", "text area name");
      assert((await d.eval(() => document.querySelector(".ew-text").value)).startsWith('const rr = input("Risk:reward ratio"'), "the script's text");
      await d.fill(".ew-text", WINDOW_SCRIPT);
      await d.click(".ew-save");
      await d.waitFor(() => document.querySelector(".ind-foot-name")?.textContent === "Editing My strategy", "the foot names the script");
      await d.screenshot("window");
    } finally {
      await d.useWindow(d.mainWindow);
    }
    await d.waitFor(() => [...document.querySelectorAll(".cp-legend .leg-row")].some((r) => r.querySelector(".leg-dot").style.background === "rgb(233, 30, 99)"), "the pane redrew the window's script", 90_000);
    await d.waitFor(() => JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]").some((s) => s.name === "My strategy" && s.source.startsWith("plot(ema(close, 30)")), "saved from the window");
    const stored = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.indicators")));
    assertEq(stored.find((r) => r.id === id).source, WINDOW_SCRIPT, "the pane's record");
    await d.screenshot("detached-main");
    // The window's own close: it says goodbye and the pane docks again.
    const closed = await d.invoke("plugin:window|close", { label: "indicator-editor" });
    assert(closed.ok, `close: ${JSON.stringify(closed)}`);
    await d.waitFor(dockOpen, "the dock back");
    for (let i = 0; i < 100 && (await d.windows()).length > 1; i++) await sleep(100);
    assertEq((await d.windows()).length, 1, "the window gone");
  }, { engines: ["webkit"] }],
  ["re-attach destroys the window; removing the script open in it destroys it too", async (d) => {
    await d.click('button[aria-label="Detach editor"]');
    await d.newWindow();
    await d.click({ css: ".ind-dock.detached button", text: "Re-attach" });
    await d.waitFor(dockOpen, "the dock back");
    for (let i = 0; i < 100 && (await d.windows()).length > 1; i++) await sleep(100);
    assertEq((await d.windows()).length, 1, "the window destroyed on re-attach");

    await d.click('button[aria-label="Detach editor"]');
    await d.newWindow();
    const id = await d.eval(() => [...document.querySelectorAll(".cp-legend .leg-row")].at(-1).dataset.id);
    await d.click(`.leg-row[data-id="${id}"] .leg-x`);
    for (let i = 0; i < 100 && (await d.windows()).length > 1; i++) await sleep(100);
    assertEq((await d.windows()).length, 1, "the window destroyed with its script");
    assert(!(await d.eval(() => Boolean(document.querySelector(".ind-dock")))), "no dock");
  }, { engines: ["webkit"] }],
  ["no console error", async (d) => {
    assertEq(await d.problems(), [], "problems");
  }, { engines: ["webkit"] }],
]);
