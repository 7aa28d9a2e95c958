// Helpers for the workspace browser test and benchmark: build the page, serve it on loopback with the
// application's policy header, and drive Debian's Chromium in preview mode (no shell bridge).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** The policy text: TICKVANE_CSP, else the application context's own printer from a CMake build folder. */
export function policy() {
  if (process.env.TICKVANE_CSP) return process.env.TICKVANE_CSP.trim();
  const dirs = process.env.TICKVANE_BUILD_DIR ? [process.env.TICKVANE_BUILD_DIR] : ["../build", "../build-fe", "../build-shell", "../build-lead"];
  for (const d of dirs) {
    const tool = join(resolve(webDir, d), "tickvane-print-csp");
    if (existsSync(tool)) return execFileSync(tool, { encoding: "utf8" }).trim();
  }
  throw new Error("no policy: set TICKVANE_CSP or build the tickvane-print-csp target");
}

/** A built page: TICKVANE_WEB_DIST, else a fresh build into a temporary folder. */
export function buildDist() {
  if (process.env.TICKVANE_WEB_DIST) return { dir: resolve(process.env.TICKVANE_WEB_DIST), temp: false };
  const dir = mkdtempSync(join(tmpdir(), "tickvane-ws-"));
  // Into a folder of its own: vite's lock would refuse it while any other build of the page runs (the program's
  // build embedding it, another test file), though the two write nothing in common.
  execFileSync("npx", ["vite", "build", "--bypass-lock", "--outDir", dir, "--emptyOutDir", "--logLevel", "warn"], { cwd: webDir, stdio: "inherit" });
  return { dir, temp: true };
}

const MIME = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
  ".svg": "image/svg+xml", ".png": "image/png", ".json": "application/json", ".wasm": "application/wasm",
  ".woff2": "font/woff2", ".ico": "image/x-icon",
};

/** Static files with the policy on every page; unknown paths get index.html. */
export function serve(root, csp) {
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
    const hit = file(path) ?? file(join(path, "index.html")) ?? file("/index.html");
    if (!hit) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = MIME[extname(hit)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(hit));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

/** Chromium on a fresh profile folder (one browser context); `close()` stops it and removes the folder. */
export async function launch(viewport = { width: 1440, height: 900 }) {
  const profile = mkdtempSync(join(tmpdir(), "tickvane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A page that records policy violations, console errors, uncaught errors and any request off the machine, and
 * that the page knows for a test's (so it sets its test handles).
 */
export async function watchedPage(context) {
  const page = await context.newPage();
  const problems = [];
  await page.addInitScript(() => {
    // The preview page shows its test handles only to a test that says it is one.
    window.__vaneTestRun = true;
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violations.push(`${e.violatedDirective} blocked ${e.blockedURI || "(inline)"}`);
    });
  });
  await page.route("**/*", (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === "127.0.0.1" || u.protocol === "data:" || u.protocol === "blob:") return route.continue();
    problems.push(`request off the machine: ${route.request().url()}`);
    return route.abort();
  });
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console error: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
  return { page, problems };
}

export function cleanup(dist) {
  if (dist.temp) rmSync(dist.dir, { recursive: true, force: true });
}
