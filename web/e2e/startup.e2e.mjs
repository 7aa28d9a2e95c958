// Start-up and shut-down of the real program, without a driver: the fatal start-up failures end with status
// 101 and their messages, and a terminated program runs its exit steps and ends cleanly.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assert, assertEq, programPath, runCases, startXvfb, track } from "./lib/desktop.mjs";

function start(env, { killAfterLine } = {}) {
  return new Promise((resolve) => {
    const child = track(spawn(programPath(), [], { env, stdio: ["ignore", "pipe", "pipe"], detached: true }));
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (killAfterLine && out.includes(killAfterLine)) setTimeout(() => child.kill("SIGTERM"), 500);
    });
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out, err });
    });
  });
}

await runCases(
  "startup",
  async () => {
    const home = mkdtempSync(join(tmpdir(), "tickvane-start-"));
    const { display } = await startXvfb();
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
      TICKVANE_LLM_URL: "http://127.0.0.1:9",
      DISPLAY: display,
    };
    // The program's web process may still be writing its shader cache into the home as it ends.
    return { home, env, close: () => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }) };
  },
  [
    [
      "a started program writes the start line first and ends cleanly when terminated",
      async ({ home, env }) => {
        const r = await start(env, { killAfterLine: "tickvane 0.1.20 started" });
        assertEq([r.code, r.signal], [0, null], `exit (stderr: ${r.err})`);
        const log = readFileSync(join(home, "data", "com.tickvane.desktop", "logs", "tickvane.log"), "utf8");
        assert(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib\]\[INFO\] tickvane 0\.1\.20 started\n/.test(log), `log: ${log.slice(0, 200)}`);
      },
    ],
    [
      "without a display the application cannot be built: status 101",
      async ({ env }) => {
        const r = await start({ ...env, DISPLAY: "", WAYLAND_DISPLAY: "" });
        assertEq(r.code, 101, `exit (stderr: ${r.err})`);
        assert(r.err.includes("error while building tickvane application: cannot open the display"), r.err);
      },
    ],
    [
      "a log directory that cannot be made stops the setup step: status 101, no start line",
      async ({ env }) => {
        const r = await start({ ...env, XDG_DATA_HOME: "/proc/tickvane-no-such-dir" });
        assertEq(r.code, 101, `exit (stderr: ${r.err})`);
        assert(r.err.includes("Failed to setup app: error encountered during setup hook: "), r.err);
        assert(!r.out.includes("started"), `start line written: ${r.out}`);
      },
    ],
  ],
);
