// Runs every browser/desktop end-to-end file (web/e2e/*.e2e.mjs), each in its own Node process with a time
// limit, and fails when any of them fails. Files are added by whoever owns them; this runner needs no edit.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const LIMIT_MS = Number(process.env.TICKVANE_E2E_TIMEOUT_MS ?? 300_000);
// TICKVANE_E2E_REPEAT=N runs each chosen file N times in a row (to show a case is steady); it stops at the
// first failing run unless TICKVANE_E2E_KEEP_GOING=1.
const REPEAT = Math.max(1, Number(process.env.TICKVANE_E2E_REPEAT ?? 1) || 1);
const KEEP_GOING = process.env.TICKVANE_E2E_KEEP_GOING === "1";
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort();

// Each file gets a private session bus with a fresh, unlocked keyring of its own (the real Secret Service), so
// keys one file stores never reach the program another file starts. TICKVANE_E2E_SESSION=0 runs files bare.
const withSession = join(here, "..", "..", "scripts", "with-session");
const ownSession =
  process.env.TICKVANE_E2E_SESSION !== "0" && existsSync(withSession) && spawnSync("dbus-run-session", ["--version"]).status === 0;

// A file may ask for more time in its header with a line "// e2e time limit: N s".
function limitFor(file) {
  const m = /^\/\/ e2e time limit: (\d+) s$/m.exec(readFileSync(join(here, file), "utf8").slice(0, 4000));
  return Math.max(LIMIT_MS, m ? Number(m[1]) * 1000 : 0);
}

function runOne(file) {
  const limit = limitFor(file);
  return new Promise((resolve) => {
    const started = Date.now();
    const node = [process.execPath, join(here, file)];
    const keyrings = ownSession ? mkdtempSync(join(tmpdir(), "tickvane-e2e-keyring-")) : null;
    const child = ownSession
      ? spawn("dbus-run-session", ["--", "bash", withSession, ...node], {
          stdio: "inherit",
          detached: true,
          env: { ...process.env, XDG_DATA_HOME: keyrings },
        })
      : spawn(node[0], node.slice(1), { stdio: "inherit", detached: true });
    const timer = setTimeout(() => {
      console.error(`e2e: ${file} took longer than ${limit} ms; stopping it`);
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }, limit);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      if (keyrings) rmSync(keyrings, { recursive: true, force: true });
      const ok = code === 0;
      console.log(`e2e: ${ok ? "ok  " : "FAIL"} ${file} (${((Date.now() - started) / 1000).toFixed(1)} s)${signal ? ` ${signal}` : ""}`);
      resolve(ok);
    });
  });
}

let failed = 0;
if (REPEAT === 1) {
  for (const f of files) if (!(await runOne(f))) failed++;
  console.log(`e2e: ${files.length - failed} of ${files.length} files passed`);
} else {
  for (const f of files) {
    let passed = 0;
    let ran = 0;
    while (ran < REPEAT) {
      ran++;
      const ok = await runOne(f);
      if (ok) passed++;
      console.log(`e2e: ${f} run ${ran} of ${REPEAT}: ${ok ? "passed" : "FAILED"}`);
      if (!ok && !KEEP_GOING) break;
    }
    console.log(`e2e: ${f} passed ${passed} of ${ran} runs in a row`);
    if (passed !== ran) failed++;
  }
  console.log(`e2e: ${files.length - failed} of ${files.length} files steady over ${REPEAT} runs`);
}
process.exit(failed ? 1 : 0);
