// What the page stores survives the program being killed outright (SIGKILL) while it saves: paper accounts,
// price alerts and saved scripts written before the kill are all there after a restart, and every record the
// restarted page reads is whole. A page whose own process dies is loaded again in a new one. The real program
// only (the preview has no process to kill).
// Run from web/: node e2e/run.mjs crash
import { existsSync, readFileSync, readlinkSync } from "node:fs";
import { childrenOf } from "./lib/desktop.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KEYS = ["tickvane.accounts:v1", "tickvane.alerts", "tickvane.savedIndicators"];

// The saved-scripts store loads with the indicator views; until they have loaded, its stored list is written as
// the store writes it.
const storesReady = () => {
  window.__vaneScripts ??= {
    get: () => JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]"),
    save(name, source) {
      const list = this.get().filter((e) => e.name !== name);
      localStorage.setItem("tickvane.savedIndicators", JSON.stringify([...list, { id: `saved_${name}`, name, source }]));
    },
  };
  return Boolean(window.__vaneTrading);
};

/** What the page's stores hold, as the user would see it. */
const holdings = () => {
  const { accounts, alerts } = window.__vaneTrading;
  return {
    accounts: accounts.list().map((a) => ({ name: a.meta.name, start: a.meta.rules.startBalance, positions: a.summary.openPositions })),
    alerts: alerts.list().map((a) => ({ symbol: a.symbol, price: a.price, note: a.note })),
    scripts: window.__vaneScripts.get().map((s) => ({ name: s.name, size: s.source.length })),
  };
};

/** The program's web-page processes (its children named WebKitWebProcess). */
function webProcesses(pid) {
  return childrenOf(pid).filter((c) => {
    try {
      return readlinkSync(`/proc/${c}/exe`).endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

async function until(what, probe, ms = 30_000) {
  for (const end = Date.now() + ms; ; await sleep(100)) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
  }
}

await suite("crash", {}, [
  [
    "a page whose process crashes is loaded again in a new one; Xvfb's software OpenGL draws it without compositing",
    async (d) => {
      await d.waitFor(storesReady, "the page's stores", 30_000);
      const log = () => (existsSync(d.logFile) ? readFileSync(d.logFile, "utf8") : "");
      assert(log().includes("[shell][INFO] the display's OpenGL renders in software: pages are drawn without compositing"), log());
      const pid = d.programPid();
      const page = await until("the page's process", () => webProcesses(pid)[0]);
      process.kill(page, "SIGKILL");
      await until("the window's line", () => log().includes('[shell][ERROR] the page of window "main" stopped (its process crashed); loading it again'));
      await until("a new page process", () => webProcesses(pid).some((p) => p !== page));
      // The driver ends its session with the page it drove; start afresh for what follows.
      await d.restart({ kill: true });
    },
    { engines: ["webkit"] },
  ],
  [
    "killed in the middle of saving, the program restarts with everything saved before and no torn record",
    async (d) => {
      await d.waitFor(storesReady, "the page's stores", 30_000);
      const before = await d.eval(() => {
        const { accounts, alerts } = window.__vaneTrading;
        const a = accounts.add({ name: "Before A", rules: { startBalance: 50_000 }, copy: false });
        accounts.add({ name: "Before B", rules: { startBalance: 25_000 }, copy: false });
        accounts.setActive(a);
        accounts.trade("ES", "buy", 2, 4500);
        alerts.add("ES", 4600, "before one");
        alerts.add("CL", 80.5, "before two");
        window.__vaneScripts.save("Before script", `// kept\nplot(close)\n${"//".padEnd(4000, "x")}`);
        return true;
      });
      assert(before, "records made");
      const saved = await d.eval(holdings);
      assert(saved.accounts.some((a) => a.name === "Before A") && saved.alerts.length >= 2 && saved.scripts.length >= 1, `made ${JSON.stringify(saved)}`);
      // The page's storage reaches the disk shortly after a write; give it that time, then save without pause.
      await sleep(3000);
      await d.eval(() => {
        const { accounts, alerts } = window.__vaneTrading;
        let i = 0;
        const big = "x".repeat(20_000);
        const burst = () => {
          for (let k = 0; k < 5; k++, i++) {
            accounts.add({ name: `During ${i}`, rules: { startBalance: 10_000 + i }, copy: false });
            alerts.add("GC", 2000 + i, `during ${i}`);
            window.__vaneScripts.save(`During ${i}`, `// ${i}\n${big}`);
          }
          setTimeout(burst, 0);
        };
        burst();
        return true;
      });
      await sleep(2000);
      await d.restart({ kill: true });
      await d.waitFor(storesReady, "the page's stores after the restart", 30_000);
      const after = await d.eval(holdings);

      // Everything saved before the kill is there, as it was.
      for (const a of saved.accounts) assert(after.accounts.some((b) => JSON.stringify(a) === JSON.stringify(b)), `account ${a.name} kept (${JSON.stringify(after.accounts.slice(0, 4))})`);
      for (const a of saved.alerts) assert(after.alerts.some((b) => JSON.stringify(a) === JSON.stringify(b)), `alert ${a.note} kept`);
      for (const s of saved.scripts) assert(after.scripts.some((b) => JSON.stringify(s) === JSON.stringify(b)), `script ${s.name} kept`);

      // Every stored record is read whole: the stores keep exactly what the stored text holds.
      const stored = await d.eval((keys) => keys.map((k) => localStorage.getItem(k)), KEYS);
      const parsed = stored.map((t, i) => {
        try {
          return JSON.parse(t);
        } catch {
          throw new Error(`${KEYS[i]} is not whole JSON after the kill: ${String(t).slice(-80)}`);
        }
      });
      assertEq(after.accounts.length, parsed[0].metas.length, "every stored account is loaded");
      assertEq(after.alerts.length, parsed[1].length, "every stored alert is loaded");
      assertEq(after.scripts.length, parsed[2].length, "every stored script is loaded");
      for (const s of after.scripts.filter((x) => x.name.startsWith("During"))) assertEq(s.size, 20_000 + `// ${s.name.slice(7)}\n`.length, `${s.name} whole`);
      const during = after.accounts.filter((a) => a.name.startsWith("During")).length;
      console.log(`       after the kill: ${during} accounts of the burst were on disk, ${after.scripts.length} scripts, ${after.alerts.length} alerts`);
      await d.screenshot("after-restart");
      assertEq(await d.problems(), [], "no console errors after the restart");
    },
    { engines: ["webkit"] },
  ],
]);
