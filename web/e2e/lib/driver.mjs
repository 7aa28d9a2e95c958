// One driver for the page's browser tests, over two engines, so each test file is written once:
//   - "chromium": Debian's Chromium through Playwright, the built page served on loopback with the application's
//     exact policy header, in preview mode (synthetic data, no back end);
//   - "webkit": the real program (`--automation`) under its own Xvfb, a temporary HOME, driven through
//     WebKitGTK's WebDriver, talking to the real back end (and to loopback fakes when the suite starts them).
//
//   import { suite, assert, assertEq } from "./lib/driver.mjs";
//   await suite("alerts", { storage, fakes, viewport, ready }, [
//     ["a case", async (d) => { await d.click(".x"); assertEq(await d.text(".y"), "…"); }],
//     ["webkit only", async (d) => { … }, { engines: ["webkit"] }],
//   ]);
//
// Options: `storage` — localStorage entries present when the page first loads (the first-run card counts as done
// unless "tickvane.dataOnboarded" is given as null); `fakes` — async () => ({ env,
// close }), started once per engine, `env` reaching the real program; `viewport` — page size (1440 × 900);
// `ready` — a function run in the page that is truthy once the page is usable (default: the workspace is up);
// `env` — more environment for the real program. TICKVANE_E2E_ENGINES=chromium (or webkit) runs one engine.
//
// Page driver `d` (every method async unless noted): engine (string), eval(fn, ...args), waitFor(fnOrCss, what,
// ms), click(css), dblclick(css), rightClick(css, {x, y}?), hover(css), type(css, text), fill(css, text),
// press(key) ("Enter", "Escape", "Alt+t" …), mouse.move(x, y) / mouse.down(button?) / mouse.up(button?),
// mouse.click(x, y, button?), drag(from, to), rect(css), text(css), count(css), screenshot(name), reload(),
// invoke(cmd, args) → { ok, value } or { ok: false, error }, problems() (console and uncaught errors so far),
// fakes (what `fakes()` returned). Webkit only, for a second window of the program (the detached editor):
// windows() → the windows' handles, the main window's first; newWindow(ms) waits for a window other than the
// main one and returns its handle; useWindow(handle) makes every other method act in that window until the
// next useWindow (useWindow(d.mainWindow) goes back). Webkit only: programPid(), and restart({ kill }) (the
// program started again on the same folders and keyring, with `kill` after a SIGKILL of the running one).
// Coordinates are CSS pixels of the page's viewport. Selectors are plain CSS;
// `css` may also be `{ css, text }` to pick the first match whose trimmed text is exactly `text`, or
// `{ css, has }` for the first whose text contains `has`. click(css, {x, y}) clicks at an offset in the element.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { bridgeScript } from "./bridge-under-test.mjs";
import { launch as launchDesktop, programPath } from "./desktop.mjs";
import { buildDist, cleanup, launch as launchChromium, policy, serve, watchedPage, webDir } from "./workspace-page.mjs";

export { assert, assertEq } from "./desktop.mjs";

export const artifacts = join(webDir, "e2e", "artifacts");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const DEFAULT_READY = () =>
  document.readyState === "complete" && Boolean(document.querySelector(".workspace, .editor-window"));

/**
 * What storage holds when the page first loads: the suite's entries over the first-run card marked done (a fresh
 * profile would show the card instead of the workspace). An entry set to null is left out, so a suite can ask
 * for the card with { "tickvane.dataOnboarded": null }.
 */
function seedStorage(opts) {
  const all = { "tickvane.dataOnboarded": "1", ...(opts.storage ?? {}) };
  return Object.fromEntries(Object.entries(all).filter(([, v]) => v !== null && v !== undefined));
}

/** Source of a function call expression; arguments travel as JSON. */
function callSource(fn, args) {
  return `(${fn.toString()})(...${JSON.stringify(args)})`;
}

/** Script run in the page to find an element from `{css, text}` or a plain selector. */
const FIND = `function __find(sel) {
  if (typeof sel === "string") return document.querySelector(sel);
  const all = [...document.querySelectorAll(sel.css)];
  if (sel.has !== undefined) return all.find((e) => e.textContent.includes(sel.has)) ?? null;
  return all.find((e) => e.textContent.trim() === sel.text) ?? null;
}`;

function describeSel(sel) {
  return typeof sel === "string" ? sel : `${sel.css} "${sel.text ?? sel.has}"`;
}

// ---- shared helpers built on eval --------------------------------------------------------------------------

function common(d) {
  d.rect = async (sel) => {
    const r = await d.eval(
      new Function("sel", `${FIND}; const e = __find(sel); if (!e) return null; e.scrollIntoView({ block: "nearest", inline: "nearest" }); const b = e.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height };`),
      sel,
    );
    return r;
  };
  d.text = (sel) => d.eval(new Function("sel", `${FIND}; const e = __find(sel); return e ? e.textContent : null;`), sel);
  d.count = (css) => d.eval((c) => document.querySelectorAll(c).length, css);
  d.waitFor = async (what, label = String(what), ms = 15_000) => {
    const end = Date.now() + ms;
    const probe =
      typeof what === "string" || (what && typeof what === "object")
        ? () => d.eval(new Function("sel", `${FIND}; const e = __find(sel); return Boolean(e && e.getClientRects().length);`), what)
        : () => d.eval(what);
    for (;;) {
      const v = await probe().catch(() => null);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${typeof label === "string" ? label : describeSel(label)}`);
      await sleep(100);
    }
  };
  d.mustRect = async (sel) => {
    await d.waitFor(sel, describeSel(sel), 8_000);
    const r = await d.rect(sel);
    if (!r) throw new Error(`no element ${describeSel(sel)}`);
    return r;
  };
  d.click = async (sel, at) => {
    const r = await d.mustRect(sel);
    await d.mouse.click(r.x + (at ? at.x : r.width / 2), r.y + (at ? at.y : r.height / 2));
  };
  d.dblclick = async (sel) => {
    const r = await d.mustRect(sel);
    await d.mouse.click(r.x + r.width / 2, r.y + r.height / 2, 0, 2);
  };
  d.rightClick = async (sel, at) => {
    const r = await d.mustRect(sel);
    await d.mouse.click(r.x + (at ? at.x : r.width / 2), r.y + (at ? at.y : r.height / 2), 2);
  };
  d.hover = async (sel) => {
    const r = await d.mustRect(sel);
    await d.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  };
  d.drag = async (from, to, steps = 6) => {
    await d.mouse.move(from.x, from.y);
    await d.mouse.down();
    for (let i = 1; i <= steps; i++) {
      await d.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    }
    await d.mouse.up();
  };
  d.fill = async (sel, text) => {
    await d.click(sel);
    await d.eval(
      new Function("sel", `${FIND}; const e = __find(sel); e.focus(); if ("select" in e) e.select();`),
      sel,
    );
    await d.keys(text, true);
  };
  d.type = async (sel, text) => {
    await d.click(sel);
    await d.keys(text, false);
  };
  d.screenshot = async (name) => {
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, `${d.suite}-${name}-${d.engine}.png`);
    writeFileSync(file, await d.png());
    return file;
  };
  return d;
}

// ---- Chromium (preview mode) -------------------------------------------------------------------------------

let distCache = null;
async function chromiumDriver(name, opts) {
  distCache ??= { csp: policy(), dist: buildDist() };
  const { csp, dist } = distCache;
  const server = await serve(dist.dir, csp);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const run = await launchChromium(opts.viewport ?? { width: 1440, height: 900 });
  const { page, problems } = await watchedPage(run.context);
  {
    // Seed storage on the origin before the page's own scripts ever run.
    await page.route(`${origin}/__seed`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>seed</title>" }));
    await page.goto(`${origin}/__seed`);
    await page.evaluate((s) => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
    }, seedStorage(opts));
  }
  const ready = opts.ready ?? DEFAULT_READY;
  const d = {
    engine: "chromium",
    suite: name,
    page,
    origin,
    eval: (fn, ...args) => page.evaluate(callSource(fn, args)),
    mouse: {
      move: (x, y) => page.mouse.move(x, y),
      down: (button = 0) => page.mouse.down({ button: ["left", "middle", "right"][button] }),
      up: (button = 0) => page.mouse.up({ button: ["left", "middle", "right"][button] }),
      click: (x, y, button = 0, clickCount = 1) =>
        page.mouse.click(x, y, { button: ["left", "middle", "right"][button], clickCount }),
    },
    keys: async (text, replace) => {
      if (replace) await page.keyboard.press("ControlOrMeta+a");
      await page.keyboard.type(text);
    },
    press: (key) => page.keyboard.press(key),
    png: () => page.screenshot(),
    reload: async () => {
      await page.reload({ waitUntil: "load" });
      await d.waitFor(ready, "the page after reload", 20_000);
    },
    invoke: (cmd, args) =>
      page.evaluate(() => "Desktop app only").then((error) => ({ ok: false, error, cmd, args })),
    problems: async () => [
      ...problems,
      ...(await page.evaluate(() => window.__violations ?? []).catch(() => [])).map((v) => `policy violation: ${v}`),
    ],
    mainWindow: "main",
    windows: async () => ["main"],
    newWindow: () => Promise.reject(new Error("preview mode has one window")),
    useWindow: (h) => (h === "main" ? Promise.resolve() : Promise.reject(new Error("preview mode has one window"))),
    async open() {
      await page.goto(origin + "/", { waitUntil: "load" });
      await d.waitFor(ready, "the page", 20_000);
    },
    async close() {
      await run.close();
      server.close();
    },
  };
  return common(d);
}

// ---- WebKitGTK (the real program) --------------------------------------------------------------------------

const KEYS = {
  Enter: "\uE007", Escape: "\uE00C", Tab: "\uE004", Backspace: "\uE003", Delete: "\uE017", Space: " ",
  ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014", ArrowDown: "\uE015", Home: "\uE011", End: "\uE010",
  PageUp: "\uE00E", PageDown: "\uE00F", Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Meta: "\uE03D",
};
function keyValue(k) {
  if (KEYS[k]) return KEYS[k];
  if (k.length === 1) return k;
  throw new Error(`unknown key ${k}`);
}

async function webkitDriver(name, opts, env) {
  let s = await launchDesktop({ env });
  const ready = opts.ready ?? DEFAULT_READY;
  const vp = opts.viewport ?? { width: 1440, height: 900 };
  const actions = (list) =>
    s.actions(list).catch((e) => {
      throw new Error(`${e.message} (actions ${JSON.stringify(list)})`);
    });
  let bridgeInjected = false;
  let buttons = 0;
  let at = { x: 1, y: 1 };
  const pointer = (acts) => actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: acts }]);
  // WebDriver refuses a pointer outside the viewport, where Playwright carries on; keep it at the edge.
  const clamp = (v, max) => Math.max(0, Math.min(max - 1, Math.round(v)));
  const move = (x, y) => ({ type: "pointerMove", x: clamp(x, vp.width), y: clamp(y, vp.height), origin: "viewport", duration: 0 });
  const d = {
    engine: "webkit",
    suite: name,
    session: s,
    home: s.home,
    logFile: s.logFile,
    async eval(fn, ...args) {
      const r = await s.execAsync(
        `Promise.resolve().then(() => ${callSource(fn, args)}).then((v) => done({ v: v === undefined ? null : v }), (e) => done({ e: e && e.stack ? String(e) + " " + e.stack : String(e) }));`,
      );
      if (r && r.e) throw new Error(r.e);
      return r ? r.v : null;
    },
    mouse: {
      move: async (x, y) => {
        at = { x, y };
        await pointer([move(x, y)]);
      },
      down: async (button = 0) => {
        buttons |= 1 << button;
        await pointer([move(at.x, at.y), { type: "pointerDown", button }]);
      },
      up: async (button = 0) => {
        buttons &= ~(1 << button);
        await pointer([move(at.x, at.y), { type: "pointerUp", button }]);
      },
      click: async (x, y, button = 0, clickCount = 1) => {
        at = { x, y };
        const acts = [move(x, y)];
        for (let i = 0; i < clickCount; i++) acts.push({ type: "pointerDown", button }, { type: "pointerUp", button });
        await pointer(acts);
      },
    },
    keys: async (text, replace) => {
      const acts = [];
      if (replace) {
        acts.push({ type: "keyDown", value: KEYS.Control }, { type: "keyDown", value: "a" }, { type: "keyUp", value: "a" }, { type: "keyUp", value: KEYS.Control });
        if (text === "") acts.push({ type: "keyDown", value: KEYS.Backspace }, { type: "keyUp", value: KEYS.Backspace });
      }
      // In requests of a few dozen keys: a page that does work per keystroke may take longer for a long text
      // than one request may last.
      const chars = [...text];
      for (let i = 0; i === 0 || i < chars.length; i += 32) {
        for (const ch of chars.slice(i, i + 32)) acts.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
        await actions([{ type: "key", id: "kb", actions: acts.splice(0) }]);
      }
    },
    async press(combo) {
      const parts = combo.split("+").map((p) => (p === "ControlOrMeta" ? "Control" : p));
      const key = parts.pop();
      const mods = parts.map(keyValue);
      const v = keyValue(key);
      const acts = [
        ...mods.map((m) => ({ type: "keyDown", value: m })),
        { type: "keyDown", value: v },
        { type: "keyUp", value: v },
        ...mods.reverse().map((m) => ({ type: "keyUp", value: m })),
      ];
      await actions([{ type: "key", id: "kb", actions: acts }]);
    },
    // The driver's own screenshot waits for a paint that never comes under Xvfb; read the display instead.
    async png() {
      const rect = await s.rect();
      const inner = await s.exec("return { w: innerWidth, h: innerHeight }");
      const x = rect.x + Math.round((rect.width - inner.w) / 2);
      const y = rect.y + Math.round((rect.height - inner.h) / 2);
      return execFileSync(join(dirname(programPath()), "tickvane-xshot"), [x, y, inner.w, inner.h].map(String), {
        env: { ...process.env, DISPLAY: s.display },
        maxBuffer: 64 << 20,
      });
    },
    async reload() {
      await s.exec("location.reload()");
      await sleep(300);
      await d.waitFor(ready, "the page after reload", 20_000);
      bridgeInjected = false;
    },
    async invoke(cmd, args) {
      if (!bridgeInjected) {
        await s.exec(bridgeScript());
        bridgeInjected = true;
      }
      return s.execAsync(
        `window.__bridge.invoke(arguments[0], arguments[1] ?? undefined)
           .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`,
        cmd,
        args ?? null,
      );
    },
    problems: () => d.eval(() => [...(window.__e2eProblems ?? [])]),
    mainWindow: null,
    async windows() {
      const all = await s.handles();
      return [d.mainWindow, ...all.filter((h) => h !== d.mainWindow)].filter((h) => all.includes(h));
    },
    async newWindow(ms = 15_000) {
      const end = Date.now() + ms;
      for (;;) {
        const other = (await s.handles()).find((h) => h !== d.mainWindow);
        if (other) return other;
        if (Date.now() > end) throw new Error("timed out waiting for a second window");
        await sleep(100);
      }
    },
    async useWindow(handle) {
      await s.switchTo(handle);
      // Each window's page has its own injected bridge and problem log.
      bridgeInjected = false;
      await s.waitFor("return document.readyState === 'complete'", "the window's page", 20_000);
      await watchProblems();
    },
    async open() {
      d.mainWindow = await s.handle();
      await s.waitFor("return document.readyState === 'complete' && location.protocol === 'tickvane:'", "the page", 30_000);
      // The window is a little larger than the page: a resize band surrounds the web view.
      const inner = await s.exec("return { w: innerWidth, h: innerHeight }");
      const rect = await s.rect();
      await s.setRect({ width: rect.width + (vp.width - inner.w), height: rect.height + (vp.height - inner.h) });
      await s.exec(
        "localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));",
        seedStorage(opts),
      );
      await watchProblems();
      await s.exec("location.reload()");
      await sleep(300);
      await d.waitFor(ready, "the page", 30_000);
      await watchProblems();
    },
    close: () => s.close(),
    /** The program's process id, or null once it has gone. */
    programPid: () => s.programPid(),
    /**
     * Starts the program again on the same folders and keyring, storage as the last run left it (nothing is
     * seeded). With `kill` the running program is first killed outright (SIGKILL), as a crash would end it;
     * otherwise it is expected to have quit already.
     */
    async restart({ kill = false } = {}) {
      const pid = s.programPid();
      if (kill && pid) process.kill(pid, "SIGKILL");
      for (let i = 0; i < 200 && s.programPid(); i++) await sleep(50);
      if (s.programPid()) throw new Error("the program is still running");
      await s.close({ keepHome: true });
      s = await launchDesktop({ env, home: s.home });
      d.session = s;
      d.mainWindow = await s.handle();
      bridgeInjected = false;
      await s.waitFor("return document.readyState === 'complete' && location.protocol === 'tickvane:'", "the page", 30_000);
      const inner = await s.exec("return { w: innerWidth, h: innerHeight }");
      const rect = await s.rect();
      await s.setRect({ width: rect.width + (vp.width - inner.w), height: rect.height + (vp.height - inner.h) });
      await watchProblems();
      await d.waitFor(ready, "the page after the restart", 30_000);
    },
  };
  // Console errors and uncaught errors, recorded in the page (WebDriver has no console channel here).
  async function watchProblems() {
    await s.exec(`if (!window.__e2eProblems) {
      window.__e2eProblems = [];
      const ce = console.error.bind(console);
      console.error = (...a) => { window.__e2eProblems.push("console error: " + a.map(String).join(" ")); ce(...a); };
      addEventListener("error", (e) => window.__e2eProblems.push("uncaught: " + e.message));
      addEventListener("unhandledrejection", (e) => window.__e2eProblems.push("uncaught: " + String(e.reason)));
      document.addEventListener("securitypolicyviolation", (e) => window.__e2eProblems.push("policy violation: " + e.violatedDirective + " blocked " + (e.blockedURI || "(inline)")));
    }`);
  }
  d.waitFor = null;
  common(d);
  const baseWait = d.waitFor;
  d.waitFor = async (...a) => {
    const v = await baseWait(...a);
    await watchProblems().catch(() => {});
    return v;
  };
  return d;
}

// ---- the suite ---------------------------------------------------------------------------------------------

export function engines() {
  const want = (process.env.TICKVANE_E2E_ENGINES ?? "chromium,webkit").split(",").map((e) => e.trim()).filter(Boolean);
  return want;
}

/** Runs `cases` in each engine in turn; exits non-zero when any case (or a setup) failed. */
export async function suite(name, opts, cases) {
  let failed = 0;
  let passed = 0;
  for (const engine of engines()) {
    const todo = cases.filter(([, , o]) => !o?.engines || o.engines.includes(engine));
    if (todo.length === 0) continue;
    let fakes = null;
    let d = null;
    try {
      fakes = opts.fakes ? await opts.fakes(engine) : null;
      d = engine === "chromium" ? await chromiumDriver(name, opts) : await webkitDriver(name, opts, { ...(opts.env ?? {}), ...(fakes?.env ?? {}) });
      d.fakes = fakes;
      await d.open();
      for (const [title, fn] of todo) {
        try {
          await fn(d);
          passed++;
          console.log(`  ok   ${name} [${engine}]: ${title}`);
        } catch (e) {
          failed++;
          console.log(`  FAIL ${name} [${engine}]: ${title}\n       ${e?.stack ?? e}`);
          await d.screenshot(`failed-${title.replace(/[^a-z0-9]+/gi, "-").slice(0, 40)}`).catch(() => {});
        }
      }
    } catch (e) {
      failed++;
      console.log(`  FAIL ${name} [${engine}]: setup\n       ${e?.stack ?? e}`);
      if (d) await d.screenshot("failed-setup").catch(() => {});
    } finally {
      await d?.close().catch(() => {});
      await fakes?.close?.().catch(() => {});
    }
  }
  if (distCache) cleanup(distCache.dist);
  console.log(`${name}: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
