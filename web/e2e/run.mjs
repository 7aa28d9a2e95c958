// Runs every browser/desktop end-to-end file (web/e2e/*.e2e.mjs), each in its own Node process with a time
// limit, and fails when any of them fails. Files are added by whoever owns them; this runner needs no edit.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const LIMIT_MS = Number(process.env.TICKVANE_E2E_TIMEOUT_MS ?? 300_000);
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort();

function runOne(file) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(process.execPath, [join(here, file)], { stdio: "inherit", detached: true });
    const timer = setTimeout(() => {
      console.error(`e2e: ${file} took longer than ${LIMIT_MS} ms; stopping it`);
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }, LIMIT_MS);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      const ok = code === 0;
      console.log(`e2e: ${ok ? "ok  " : "FAIL"} ${file} (${((Date.now() - started) / 1000).toFixed(1)} s)${signal ? ` ${signal}` : ""}`);
      resolve(ok);
    });
  });
}

let failed = 0;
for (const f of files) if (!(await runOne(f))) failed++;
console.log(`e2e: ${files.length - failed} of ${files.length} files passed`);
process.exit(failed ? 1 : 0);
