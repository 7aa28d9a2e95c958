// Browser test of the indicator script engine in Debian's Chromium, under the page's policy.
// Run from web/: node e2e/script-worker.e2e.mjs
import { chromium } from "playwright-core";
import { reporter, runChecks, startSite } from "./script-worker/harness.mjs";

const site = await startSite();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless=new"],
});
const report = reporter();
let page = null;
try {
  await runChecks(report, {
    assets: site.assets,
    async open(query) {
      await page?.close();
      page = await browser.newPage();
      await page.goto(`${site.origin}/${query}`);
      await page.waitForFunction(() => document.title === "ready");
    },
    evaluate: (fn, arg) => page.evaluate(fn, arg),
  });
} finally {
  await browser.close();
  site.close();
}
process.exit(report.finish() ? 0 : 1);
