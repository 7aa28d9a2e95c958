// Browser test of the built page in preview mode: Debian's Chromium, the page served on loopback with the
// application's exact content-security policy and no shell bridge. Fails on any policy violation, console error,
// uncaught error or request that leaves the machine. Run: node e2e/preview.e2e.mjs (from web/).
//
//   TICKVANE_WEB_DIST   a built dist/ to serve (default: build one now into a temporary folder)
//   TICKVANE_CSP        the policy text (default: run <build>/tickvane-print-csp)
//   TICKVANE_BUILD_DIR  the CMake build folder holding tickvane-print-csp (default: ../build)
//   CHROMIUM            the browser (default: /usr/bin/chromium)
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

function policy() {
  if (process.env.TICKVANE_CSP) return process.env.TICKVANE_CSP.trim();
  const build = resolve(webDir, process.env.TICKVANE_BUILD_DIR ?? "../build");
  const tool = join(build, "tickvane-print-csp");
  if (!existsSync(tool)) {
    throw new Error(`no policy: set TICKVANE_CSP or build the tickvane-print-csp target in ${build}`);
  }
  return execFileSync(tool, { encoding: "utf8" }).trim();
}

function distDir() {
  if (process.env.TICKVANE_WEB_DIST) return { dir: resolve(process.env.TICKVANE_WEB_DIST), temp: false };
  const dir = mkdtempSync(join(tmpdir(), "tickvane-e2e-"));
  // A folder of its own, so vite's lock against a second build of the project is not needed.
  execFileSync("npx", ["vite", "build", "--bypass-lock", "--outDir", dir, "--emptyOutDir", "--logLevel", "warn"], { cwd: webDir, stdio: "inherit" });
  return { dir, temp: true };
}

const MIME = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
  ".svg": "image/svg+xml", ".png": "image/png", ".json": "application/json", ".wasm": "application/wasm",
  ".woff2": "font/woff2", ".ico": "image/x-icon",
};

// Same lookup as the shell's scheme handler: exact path, path.html, path/index.html, else /index.html.
function serve(root, csp) {
  const file = (p) => {
    const full = normalize(join(root, p));
    if (full !== root && !full.startsWith(root + sep)) return null;
    try {
      return statSync(full).isFile() ? full : null;
    } catch {
      return null;
    }
  };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    const hit = file(path) ?? file(`${path}.html`) ?? file(join(path, "index.html")) ?? file("/index.html");
    const type = MIME[extname(hit)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(hit));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

const PAGES = ["/", "/?view=editor"];

async function main() {
  const csp = policy();
  const { dir, temp } = distDir();
  const server = await serve(dir, csp);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  const failures = [];
  try {
    for (const path of PAGES) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      const problems = [];
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) => {
          window.__violations.push(`${e.violatedDirective} blocked ${e.blockedURI || "(inline)"} at ${e.sourceFile}:${e.lineNumber}`);
        });
      });
      // Nothing may leave the machine: off-loopback requests are refused and reported.
      await page.route("**/*", (route) => {
        const u = new URL(route.request().url());
        if (u.hostname === "127.0.0.1" || u.protocol === "data:" || u.protocol === "blob:") return route.continue();
        problems.push(`request off the machine: ${route.request().url()}`);
        return route.abort();
      });
      page.on("console", (m) => {
        if (m.type() === "error") problems.push(`console error: ${m.text()}`);
        else if (/content security policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
      });
      page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
      const resp = await page.goto(origin + path, { waitUntil: "load" });
      if (!resp || resp.headers()["content-security-policy"] !== csp) problems.push("page served without the policy");
      await page.waitForTimeout(2500);
      const state = await page.evaluate(() => ({
        title: document.title,
        preview: !("__TICKVANE__" in window),
        violations: window.__violations,
        rootChildren: document.getElementById("root")?.childElementCount ?? -1,
      }));
      if (state.title !== "tickvane") problems.push(`title is ${JSON.stringify(state.title)}`);
      if (!state.preview) problems.push("a shell bridge is present in a plain browser");
      if (state.rootChildren < 1) problems.push("nothing rendered into #root");
      for (const v of state.violations) problems.push(`policy violation: ${v}`);
      console.log(`${problems.length ? "FAIL" : "ok  "} ${path}`);
      for (const p of problems) console.log(`     ${p}`);
      failures.push(...problems.map((p) => `${path}: ${p}`));
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
    if (temp) rmSync(dir, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`browser test: ${failures.length} problem(s)`);
    process.exit(1);
  }
  console.log("browser test: no policy violation, no console error");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
