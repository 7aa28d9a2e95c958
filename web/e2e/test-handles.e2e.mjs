// The page's test handles exist only where a test runs it. A user's preview page (opened without the test's
// flag) has none, where the page a test opens has them all. The real program shows them only under
// --automation, the one way a driver can reach its window at all; its bridge tells the page so.
import { assert, assertEq, suite } from "./lib/driver.mjs";

const charts = () => [...document.querySelectorAll(".cp-chart")].filter((c) => c.querySelector("canvas")).map((c) => typeof c.__vaneChart);
const stores = () => [typeof window.__vaneTrading, typeof window.__vaneScripts, typeof window.__vaneWarRoom];
const chartsDrawn = () => document.querySelectorAll(".cp-chart canvas").length > 0;
// The War Room's module, which holds its handle, loads when the view first opens.
const WAR_ROOM = '.rail-btn[data-view="warroom"]';

await suite("test-handles", {}, [
  [
    "a page opened without the test's flag has no test handles",
    async (d) => {
      await d.waitFor(chartsDrawn, "a chart drawn in the test's page", 20_000);
      const mine = await d.eval(charts);
      assert(mine.length > 0 && mine.every((t) => t === "object"), `the test's charts: ${mine}`);
      await d.click(WAR_ROOM);
      await d.waitFor(".warroom-hud", "the War Room");
      assertEq(await d.eval(stores), ["object", "object", "object"], "the test's page");

      const user = await d.page.context().newPage();
      try {
        await user.route("**/*", (r) => (new URL(r.request().url()).hostname === "127.0.0.1" ? r.continue() : r.abort()));
        await user.goto(d.origin + "/", { waitUntil: "load" });
        await user.waitForFunction(chartsDrawn, null, { timeout: 20_000 });
        const theirs = await user.evaluate(charts);
        assert(theirs.length > 0 && theirs.every((t) => t === "undefined"), `a user's charts: ${theirs}`);
        await user.click(WAR_ROOM);
        await user.waitForSelector(".warroom-hud", { timeout: 15_000 });
        assertEq(await user.evaluate(stores), ["undefined", "undefined", "undefined"], "a user's page");
      } finally {
        await user.close();
      }
    },
    { engines: ["chromium"] },
  ],
]);
