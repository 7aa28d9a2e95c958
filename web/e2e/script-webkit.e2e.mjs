// Browser test of the indicator script engine in WebKitGTK (the desktop shell's engine),
// under the page's policy: WebKitWebDriver drives MiniBrowser, under Xvfb when there is no
// display. Run from web/: node e2e/script-webkit.e2e.mjs
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { reporter, runChecks, startSite } from "./script-worker/harness.mjs";

const DRIVER = "/usr/bin/WebKitWebDriver";
const BROWSER = process.env.WEBKIT_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

if (!existsSync(DRIVER) || !existsSync(BROWSER)) {
  console.log(`# skipped: ${DRIVER} or ${BROWSER} is missing`);
  console.log("0 passed, 0 failed");
  process.exit(0);
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const port = await freePort();
const args = [`--port=${port}`, "--host=127.0.0.1"];
const driver = process.env.DISPLAY
  ? spawn(DRIVER, args, { stdio: "ignore", detached: true })
  : spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", DRIVER, ...args], { stdio: "ignore", detached: true });
const stopDriver = () => {
  try {
    process.kill(-driver.pid, "SIGTERM");
  } catch {
    // already gone
  }
};

const base = `http://127.0.0.1:${port}`;
async function wd(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

let session = null;
const site = await startSite();
const report = reporter();
try {
  for (let i = 0; ; i++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (e) {
      if (i > 100) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  session = (
    await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BROWSER, args: ["--automation"] } } },
    })
  ).sessionId;
  await wd("POST", `/session/${session}/timeouts`, { script: 120000 });

  const evaluate = async (fn, arg) => {
    const script =
      "const done = arguments[arguments.length - 1];" +
      `(${fn.toString()})(arguments[0]).then((v) => done({ v }), (e) => done({ e: String(e && e.stack || e) }));`;
    const r = await wd("POST", `/session/${session}/execute/async`, { script, args: [arg ?? null] });
    if (r.e) throw new Error(r.e);
    return r.v;
  };

  await runChecks(report, {
    assets: site.assets,
    async open(query) {
      await wd("POST", `/session/${session}/url`, { url: `${site.origin}/${query}` });
      for (let i = 0; i < 200; i++) {
        if ((await wd("GET", `/session/${session}/title`)) === "ready") return;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error("the page did not start");
    },
    evaluate,
  });
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  stopDriver();
  site.close();
}
process.exit(report.finish() ? 0 : 1);
