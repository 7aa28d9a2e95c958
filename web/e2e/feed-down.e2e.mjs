// A dead futures feed in the real program: the loopback gateway drops its connection and then refuses every new
// one while the back end keeps retrying. The chart on the vendor's history and the top bar's data pill must say
// the feed is down (its prices are stale) instead of looking live, and both must go back to live once the
// gateway takes connections again and trades move the chart.
// The real program only: the preview has no live feed.
// Run from web/: node e2e/run.mjs feed-down
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const lastBar = (d) =>
  d.eval(() => {
    const bars = document.querySelector(".cp-chart")?.__vaneChart?.visibleBars() ?? [];
    return bars.length ? bars[bars.length - 1] : null;
  });

/** Waits until the chart's newest bar changes: trades are arriving. */
async function moving(d, what) {
  const first = await lastBar(d);
  for (let i = 0; i < 300; i++) {
    await sleep(100);
    const b = await lastBar(d);
    if (b && first && (b.time !== first.time || b.close !== first.close || b.volume !== first.volume)) return;
  }
  throw new Error(`the chart's last bar did not move ${what}`);
}

const shown = (d) => d.eval(() => ({
  badge: document.querySelector(".chart-pane .cp-feed-down")?.textContent ?? null,
  badgeTip: document.querySelector(".chart-pane .cp-feed-down")?.getAttribute("title") ?? null,
  pill: document.querySelector(".status-btn .pill")?.textContent ?? null,
  pillClass: document.querySelector(".status-btn .pill")?.className ?? null,
  pillTip: document.querySelector(".status-btn .pill")?.getAttribute("title") ?? null,
}));

let world = null;

await suite("feed-down", {
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: [{ symbol: "ES" }], focused: 0, groups: [null] }),
  },
  env: { DATABENTO_API_KEY: KEYS.databento },
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    world = await startWorld({ rate: 40 });
    return world;
  },
}, [
  [
    "the chart and the data pill say the feed is down while the gateway refuses, and live again once it is back",
    async (d) => {
      await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 1000 && !document.querySelector(".cp-synthetic"),
        "the chart on the vendor's history", 90_000);
      await moving(d, "while the gateway streams");
      const live = await shown(d);
      assertEq([live.badge, live.pill], [null, "Live"], `live at first (${JSON.stringify(live)})`);
      assert(live.pillClass.split(" ").includes("live"), `the pill marked live (${live.pillClass})`);

      await world.market.gateway(false);
      await d.waitFor(".chart-pane .cp-feed-down", "the chart's feed-down notice", 30_000);
      const down = await shown(d);
      assertEq(down.badge, "Feed down", "the chart says its feed is down");
      assertEq(down.badgeTip, "The futures feed is down: prices are stale until it reconnects", "the notice's tooltip");
      assertEq(down.pill, "Feed down", "the data pill no longer says Live");
      assert(down.pillClass.split(" ").includes("down") && !down.pillClass.split(" ").includes("live"), `the pill marked down (${down.pillClass})`);
      assertEq(down.pillTip, "The futures feed is down: prices are stale until it reconnects", "the pill's tooltip");
      // The back end keeps retrying against a refusing gateway; every retry keeps the notice up.
      const away = async () => (await world.stats()).turned_away;
      for (let i = 0; i < 300 && (await away()) < 2; i++) await sleep(100);
      assert((await away()) >= 2, "the back end retried against the refusing gateway meanwhile");
      assertEq((await shown(d)).pill, "Feed down", "still down after the retries");
      await d.screenshot("feed-down");

      // In the smallest cell of an eight-chart grid the notice stays inside its cell and clear of the cell's edge.
      await d.click('button[aria-label="Chart layout"]');
      await d.click('.layout-pop [data-layout="8"]');
      await d.waitFor(() => document.querySelectorAll(".chart-pane .cp-feed-down").length === 8, "the notice on all eight charts", 90_000);
      const boxes = await d.eval(() => [...document.querySelectorAll(".chart-pane")].map((p) => {
        const c = p.querySelector(".cp-stage").getBoundingClientRect();
        const b = p.querySelector(".cp-feed-down").getBoundingClientRect();
        return { inside: b.left >= c.left && b.right <= c.right && b.top >= c.top && b.bottom <= c.bottom, w: Math.round(c.width), right: Math.round(c.right - b.right) };
      }));
      assert(boxes.every((b) => b.inside), `each notice inside its chart (${JSON.stringify(boxes)})`);
      await d.screenshot("feed-down-8");

      await world.market.gateway(true);
      await d.waitFor(() => document.querySelectorAll(".chart-pane").length === 8 && !document.querySelector(".chart-pane .cp-feed-down")
        && document.querySelector(".status-btn .pill")?.textContent === "Live", "all eight live again after the reconnect", 60_000);
      await moving(d, "after the reconnect");
      assertEq((await shown(d)).badge, null, "no notice once trades flow again");
      await d.screenshot("feed-back");
      assertEq(await d.problems(), [], "no page errors");
    },
    { engines: ["webkit"] },
  ],
]);
