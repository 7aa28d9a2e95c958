// Drives the real desktop program under a private Xvfb through WebKitGTK's WebDriver (WebKitWebDriver), with
// plain HTTP requests to the driver. Every process started here is stopped by `close()` and on exit.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

export function programPath() {
  if (process.env.TICKVANE_BIN) return process.env.TICKVANE_BIN;
  const dir = process.env.TICKVANE_BUILD_DIR ?? join(repo, "build");
  return join(dir, "tickvane");
}

const children = new Set();
export function track(child) {
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}
export function killAll() {
  for (const c of children) {
    try {
      process.kill(-c.pid, "SIGKILL");
    } catch {}
  }
}
process.on("exit", killAll);
for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => process.exit(1));

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.unref();
    s.on("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startXvfb() {
  return new Promise((res, rej) => {
    const x = track(
      spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
        stdio: ["ignore", "ignore", "pipe", "pipe"],
        detached: true,
      }),
    );
    let out = "";
    const timer = setTimeout(() => rej(new Error("Xvfb did not start")), 15_000);
    x.stdio[3].on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) {
        clearTimeout(timer);
        res({ proc: x, display: `:${out.trim()}` });
      }
    });
    x.on("exit", (code) => rej(new Error(`Xvfb exited with ${code}`)));
  });
}

async function http(method, url, body, ms = 60_000) {
  const res = await fetch(url, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(ms),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value ?? {};
    throw new Error(`WebDriver ${method} ${url}: ${res.status} ${v.error ?? ""} ${v.message ?? ""}`);
  }
  return json.value;
}

/** Child process ids of `pid`, from every thread's list. */
export function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").split(" ").filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

/**
 * Starts Xvfb, the driver and the program (with --automation); returns a session handle. With `home` the program
 * starts on that folder (an earlier session's, to find what it stored) and `close()` leaves it in place.
 */
export async function launch({ env = {}, home: reuse = null } = {}) {
  const bin = programPath();
  if (!existsSync(bin)) throw new Error(`program not built: ${bin}`);
  const home = reuse ?? mkdtempSync(join(tmpdir(), "tickvane-e2e-"));
  let display = process.env.DISPLAY;
  if (!display || process.env.TICKVANE_E2E_OWN_XVFB !== "0") display = (await startXvfb()).display;
  const port = await freePort();
  // No API keys from the developer's environment reach the program under test (a test passes its own in `env`).
  const inherited = { ...process.env };
  for (const k of ["POLYGON_API_KEY", "DATABENTO_API_KEY", "TICKVANE_LLM_KEY"]) delete inherited[k];
  const driverEnv = {
    ...inherited,
    DISPLAY: display,
    // The program's own folders (pictures, the fallbacks of the XDG ones) land in the temporary HOME too.
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    NO_PROXY: "127.0.0.1,localhost,::1",
    no_proxy: "127.0.0.1,localhost,::1",
    TICKVANE_LLM_URL: "http://127.0.0.1:9",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    ...env,
  };
  // No session bus: the keychain answers "nothing stored" at once instead of starting a bus of its own.
  driverEnv.DBUS_SESSION_BUS_ADDRESS ??= "unix:path=/nonexistent";
  const driver = track(
    spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: driverEnv,
      cwd: home,
      stdio: ["ignore", "ignore", process.env.TICKVANE_E2E_VERBOSE ? "inherit" : "ignore"],
      detached: true,
    }),
  );
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await http("GET", `${base}/status`);
      break;
    } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not answer: ${e}`);
      await sleep(100);
    }
  }
  // Starting the program can take long on a loaded machine.
  const created = await http("POST", `${base}/session`, {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: bin, args: ["--automation"] },
        timeouts: { script: 30_000, pageLoad: 30_000, implicit: 0 },
      },
    },
  }, 180_000);
  const id = created.sessionId;
  const s = `${base}/session/${id}`;
  const session = {
    home,
    display,
    /** The program's process id (the driver's child running the program), or null once it has gone. */
    programPid() {
      for (const c of childrenOf(driver.pid)) {
        try {
          if (readlinkSync(`/proc/${c}/exe`) === realpathSync(bin)) return c;
        } catch {}
      }
      return null;
    },
    logFile: join(home, "data", "com.tickvane.desktop", "logs", "tickvane.log"),
    /** Runs `body` (a function body) in the page; `args` are its arguments. */
    exec: (body, ...args) => http("POST", `${s}/execute/sync`, { script: body, args }),
    /** Runs `body` asynchronously; it ends by calling `done(value)` (the last argument). */
    execAsync: (body, ...args) =>
      http("POST", `${s}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];\n${body}`,
        args,
      }),
    handles: () => http("GET", `${s}/window/handles`),
    handle: () => http("GET", `${s}/window`),
    switchTo: (handle) => http("POST", `${s}/window`, { handle }),
    frame: (id) => http("POST", `${s}/frame`, { id }),
    parentFrame: () => http("POST", `${s}/frame/parent`, {}),
    rect: () => http("GET", `${s}/window/rect`),
    setRect: (r) => http("POST", `${s}/window/rect`, r),
    setScriptTimeout: (ms) => http("POST", `${s}/timeouts`, { script: ms }),
    title: () => http("GET", `${s}/title`),
    url: () => http("GET", `${s}/url`),
    findCss: (css) => http("POST", `${s}/element`, { using: "css selector", value: css }),
    /** WebDriver input actions (pointer and key sources); a pressed button stays pressed until its up. */
    actions: (list) => http("POST", `${s}/actions`, { actions: list }),
    /** The page's viewport as a base64 PNG. */
    screenshot: () => http("GET", `${s}/screenshot`),
    async waitFor(body, what, ms = 15_000) {
      const end = Date.now() + ms;
      for (;;) {
        const v = await session.exec(body).catch(() => null);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(100);
      }
    },
    /** Ends the session; `keepHome` (or a reused home) leaves the program's folder for a later launch. */
    async close({ keepHome = false } = {}) {
      await http("DELETE", s).catch(() => {});
      killAll();
      await sleep(200);
      if (reuse || keepHome) return;
      try {
        rmSync(home, { recursive: true, force: true });
      } catch {}
    },
  };
  return session;
}

/** Minimal test harness: named cases, run in order, a summary, and a failing exit status. */
export async function runCases(name, setup, cases) {
  let ctx;
  let failed = 0;
  try {
    ctx = await setup();
    for (const [title, fn] of cases) {
      try {
        await fn(ctx);
        console.log(`  ok   ${name}: ${title}`);
      } catch (e) {
        failed++;
        console.log(`  FAIL ${name}: ${title}\n       ${e?.stack ?? e}`);
      }
    }
  } catch (e) {
    failed++;
    console.log(`  FAIL ${name}: setup\n       ${e?.stack ?? e}`);
  } finally {
    await ctx?.close?.();
  }
  process.exit(failed ? 1 : 0);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === "object") return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]));
  return v;
}
export function assertEq(actual, expected, message = "") {
  const a = JSON.stringify(canonical(actual));
  const e = JSON.stringify(canonical(expected));
  if (a !== e) throw new Error(`${message} expected ${e}, got ${a}`);
}
