// A resting paper order fills only at a price traded after it was placed, in the real program against a
// loopback gateway that trades only when told to. When the feed reconnects, the vendor sends the trades of
// the 90 s before the connection opened again, as fresh events: a sell limit placed at a price the market
// traded 45 s before must outlive that replay, and fill at its own price on the next trade that reaches it.
// The real program only: the preview has no live feed.
// Run from web/: node e2e/run.mjs fills
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { priceAt as at } from "./lib/chart.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const loaded = () => {
  const c = document.querySelector(".cp-chart")?.__vaneChart;
  return Boolean(c && c.dataCount() > 1000 && !document.querySelector(".cp-synthetic") && document.querySelector(".dom-last"));
};

/** A price `f` of the way from the chart's last close towards the top of its candle pane. */
const above = (d, f) =>
  d.eval((f) => {
    const c = document.querySelector(".cp-chart").__vaneChart;
    const bars = c.visibleBars();
    const m = bars[bars.length - 1].close;
    return m + f * (c.yToPrice(c.candleArea().top + 1) - m);
  }, f);

const book = (d) => d.eval(() => {
  const a = window.__vaneTrading.accounts;
  return { pending: a.allPending().map((o) => ({ side: o.side, kind: o.kind, price: o.price, qty: o.qty })), position: a.active().position("ES") };
});

let world = null;

await suite("fills", {
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: [{ symbol: "ES" }], focused: 0, groups: [null] }),
  },
  env: { DATABENTO_API_KEY: KEYS.databento },
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    // A quiet market: nothing trades unless the case says so.
    world = await startWorld({ rate: 0 });
    return world;
  },
}, [
  [
    "a sell limit at a price traded 45 s before it was placed outlives the reconnect's replay and fills on the next trade there",
    async (d) => {
      await d.waitFor(loaded, "the chart on the vendor's history and the ladder", 90_000);
      await d.waitFor(() => document.querySelector(".status-btn .pill")?.textContent === "Live", "the feed up", 60_000);

      // The user sells from the chart's menu above the market: a sell limit.
      const pt = await at(d, await above(d, 0.5));
      assert(pt, "a price above the market on the pane");
      await d.mouse.click(pt.x, pt.y, 2);
      await d.waitFor(".cp-ctx .ctx-item.sell", "the chart's menu");
      const entry = await d.eval(() => document.querySelector(".cp-ctx .ctx-item.sell").textContent);
      assert(entry.startsWith("Sell limit 1 @ "), `a sell limit offered (${entry})`);
      await d.click(".cp-ctx .ctx-item.sell");
      await d.waitFor(".oline.sell", "the order's line");
      const placed = await book(d);
      assertEq(placed.pending.length, 1, "one pending order");
      const price = placed.pending[0].price;
      assertEq([placed.pending[0].side, placed.pending[0].kind, placed.position.qty], ["sell", "limit", 0], "a resting sell limit, flat");

      // The connection drops; meanwhile the market is found to have traded at the order's price 45 s before it
      // was placed, which the next connection's replay sends to the page as fresh trades.
      await world.market.gateway(false);
      await d.waitFor(".chart-pane .cp-feed-down", "the feed down", 30_000);
      assertEq((await world.market.past(price, 45)).past > 0, true, "trades made before the order");
      await world.market.gateway(true);
      // The replayed trade has marked the account once its price is the account's.
      await d.waitFor(new Function(`return window.__vaneTrading.accounts.active().markOf("ES") === ${price}`), "the replayed trade marked", 60_000);
      await d.waitFor(new Function(`return document.querySelector(".dom-last .dom-price")?.textContent === ${JSON.stringify(price.toFixed(2))}`),
        "the ladder at the replayed price", 15_000);
      const after = await book(d);
      assertEq(after.pending, placed.pending, "the order rests through the replay of trades older than itself");
      assertEq(after.position.qty, 0, "nothing filled");
      assertEq(await d.count(".oline.sell"), 1, "its line still on the chart");
      await d.screenshot("fills-replayed");

      // The next trade at the order's price fills it there.
      await world.market.setPrice(price);
      await world.market.setRate(5);
      await d.waitFor(() => !document.querySelector(".oline.sell") && document.querySelector(".posline.short"), "the order filled", 30_000);
      await world.market.setRate(0);
      const filled = await book(d);
      assertEq([filled.pending.length, filled.position.qty, filled.position.avg], [0, -1, price], "short 1 at the order's own price");
      assertEq(await d.eval(() => window.__vaneTrading.accounts.active().getLedger().length), 0, "an opening fill, nothing closed");
      await d.screenshot("fills-filled");
      assertEq(await d.problems(), [], "no page errors");
    },
    { engines: ["webkit"] },
  ],
]);
