// Trading where the price is, in both engines: an order placed from the chart's menu, dragged through the
// market, brackets from the grips and the position line, the ghost line's clear button, the ladder and the
// trade panel on paper; with the brokerage active, no paper-only controls, and (in the real program against the
// brokerage's loopback fake) a stock chart's panel orders while a futures chart's sends nothing.
// The menu case comes after the drags: after a right-click, WebKit through its WebDriver keeps the right button
// down, and a left press then arrives as a chorded move, never as a press.
// Run from web/: node e2e/run.mjs trading
import { market, priceAt as at, showPrices } from "./lib/chart.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";
import { startAlpacaFake } from "./fakes/alpaca.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A price read back from a line or menu may differ from the pointer's by the snap to the tick (ES: 0.25).
const TOL = 0.3;
const loaded = () => {
  const c = document.querySelector(".cp-chart")?.__vaneChart;
  return Boolean(c && c.dataCount() > 0 && document.querySelector(".dom-last") && document.querySelector(".trade-panel"));
};

/** The last price the ladder shows. */
const last = (d) => d.eval(() => Number(document.querySelector(".dom-last .dom-price")?.textContent));

/**
 * A price on the visible pane `f` of the way from the last price `m` towards the top (f > 0) or the bottom
 * (f < 0), so it lies on the right side of the market whatever the scale.
 */
const away = (d, m, f) =>
  d.eval((m, f) => {
    const c = document.querySelector(".cp-chart").__vaneChart;
    const a = c.candleArea();
    const top = c.yToPrice(a.top + 1);
    const bottom = c.yToPrice(a.top + a.height - 1);
    return f > 0 ? m + f * (top - m) : m + f * (m - bottom);
  }, m, f);

// Ticks between the market and an order that must stay pending for two cases: the preview's market is a random
// walk of at most 0.02 % of its price a second (ES: about a tick), many of its deviations short of that.
const SAFE_TICKS = 24;

/** Every line on the chart: classes, texts and how far its rule sits from its price's pixel. */
const lines = (d) =>
  d.eval(() => {
    const el = document.querySelector(".cp-chart");
    const c = el.__vaneChart;
    const top = el.getBoundingClientRect().top;
    return [...document.querySelectorAll(".cp-trading > div")].map((n) => {
      const price = Number(n.dataset.price);
      const want = c.priceToY([price])[0];
      const b = n.getBoundingClientRect();
      return {
        cls: n.className,
        label: n.querySelector(".ol-label")?.textContent ?? "",
        tag: n.querySelector(".ol-tag")?.textContent ?? "",
        pnl: n.querySelector(".ol-pnl")?.textContent ?? "",
        grips: [...n.querySelectorAll(".ol-grip")].map((g) => g.textContent),
        price,
        off: want === null ? null : Math.abs(b.top + b.height / 2 - top - want),
      };
    });
  });

const centre = async (d, css) => {
  const r = await d.rect(css);
  assert(r, `${css} is shown`);
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
};

async function dragTo(d, css, price) {
  const to = await at(d, price);
  assert(to, `price ${price} is on the pane`);
  await d.drag(await centre(d, css), to, 8);
}

let alpaca = null;

await suite("trading", {
  viewport: { width: 1440, height: 900 },
  // the panel stored far below the chart area: the first fit pulls it back to the bottom left, clear of the
  // label blocks at the right where the drags start
  storage: { "tickvane.tradepanel": JSON.stringify({ x: 60, y: 5000, locked: false }) },
  fakes: async () => {
    alpaca = await startAlpacaFake();
    return alpaca;
  },
}, [
  [
    "the ladder places a sell at an ask and a buy at a bid; their markers cancel",
    async (d) => {
      await d.waitFor(loaded, "chart, ladder and panel", 30_000);
      // ES: the preview's simulated price moves a few ticks a second, so the ladder's levels stay put long enough
      await d.fill(".top-search input", "ES");
      await d.waitFor(".top-search .symsearch-row", "search hits");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector(".trade-panel")?.dataset.symbol === "ES" && document.querySelector(".chart-pane")?.dataset.symbol === "ES", "ES focused", 30_000);
      await d.waitFor(loaded, "ES chart", 30_000);
      const rows = await d.eval(() => [...document.querySelectorAll(".dom-row")].map((r) => r.className));
      assertEq([rows.length, rows[12]], [25, "dom-row last dom-last"], "12 asks, the last price, 12 bids");
      // the ladder follows its own symbol's live price (the real program here has no live feed for ES)
      if (d.engine === "chromium") {
        const first = await last(d);
        let moved = first;
        for (let t = Date.now(); moved === first && Date.now() - t < 20_000; ) {
          await sleep(200);
          moved = await last(d);
        }
        assert(Number.isFinite(first) && moved !== first, `the ladder's last price moves (${first} → ${moved})`);
      }
      // six levels from the last price each way: far enough to stay on the ladder while the price moves
      await d.click(".dom-row:nth-child(7) .dom-ask.clickable");
      await d.click(".dom-row:nth-child(19) .dom-bid.clickable");
      await d.waitFor(() => document.querySelectorAll(".dom-ord").length === 2, "two markers");
      const marks = await d.eval(() => [...document.querySelectorAll(".dom-ord")].map((m) => [m.className, m.textContent, m.title]));
      assertEq(marks.map(([c, t]) => [c, t]), [["dom-ord sell", "S1"], ["dom-ord buy", "B1"]], "markers");
      assert(/^Cancel sell limit 1 @ /.test(marks[0][2]) && /^Cancel buy limit 1 @ /.test(marks[1][2]), `titles ${marks.map((x) => x[2])}`);
      const ls = await lines(d);
      assertEq(ls.map((l) => l.label).sort(), ["BUY LIMIT 1", "SELL LIMIT 1"], "both orders on the chart");
      await d.screenshot("ladder-orders");
      await d.click(".dom-ord.sell");
      await d.click(".dom-ord.buy");
      await d.waitFor(() => !document.querySelector(".dom-ord") && !document.querySelector(".oline"), "both cancelled");
    },
  ],
  [
    "the trade panel steps the quantity, buys, shows the position and flattens",
    async (d) => {
      const qty = () => d.text(".tp-qty-value");
      await d.click('.tp-qty button[aria-label="More"]');
      assertEq(await qty(), "2", "+ steps up");
      await d.click('.tp-qty button[aria-label="Less"]');
      await d.click('.tp-qty button[aria-label="Less"]');
      assertEq(await qty(), "1", "− never below one step");
      assertEq(await d.text(".tp-pos-text"), "Flat", "flat at first");
      await d.click(".trade-panel .dom-buy");
      await d.waitFor(".posline.long", "position line");
      assert(/^\+1 @ \d+\.\d\d$/.test(await d.text(".tp-pos-text")), `position text ${await d.text(".tp-pos-text")}`);
      const [pos] = await lines(d);
      assert(/^LONG 1 @ \d+\.\d\d$/.test(pos.label) && /^[+-]\$\d+$/.test(pos.pnl), `position line ${pos.label} ${pos.pnl}`);
      assert(pos.off <= 1.5, `position line at the average (off by ${pos.off})`);
      assert((await d.text(".dom-pos"))?.startsWith("LONG 1 "), "ladder header shows the position");
      // the open profit on the line and on the panel follows the live price (the real program here has none)
      if (d.engine === "chromium") {
        const profits = async () => [(await lines(d)).find((l) => l.cls.startsWith("posline"))?.pnl, await d.text(".tp-pnl")];
        const first = await profits();
        let now = first;
        for (let t = Date.now(); (now[0] === first[0] || now[1] === first[1]) && Date.now() - t < 20_000; ) {
          await sleep(200);
          now = await profits();
        }
        assert(now[0] !== first[0] && now[1] !== first[1], `the open profit moves live (line ${first[0]} → ${now[0]}, panel ${first[1]} → ${now[1]})`);
      }
      await d.screenshot("panel-long");
      await d.click({ css: ".trade-panel button", text: "Flatten" });
      await d.waitFor(() => document.querySelector(".tp-pos-text")?.textContent === "Flat" && !document.querySelector(".posline"), "flat again");
    },
  ],
  [
    "take-profit and stop-loss dragged from the position line; moving the TP keeps the SL",
    async (d) => {
      await d.click(".trade-panel .dom-buy");
      await d.waitFor(".posline.long", "position line");
      const m = await last(d);
      const [up, down, up2] = [await away(d, m, 0.5), await away(d, m, -0.5), await away(d, m, 0.7)];
      await dragTo(d, ".posline .ol-grip.tp", up);
      await d.waitFor(".oline.tp:not(.ghost)", "take-profit leg");
      await dragTo(d, ".posline .ol-grip.sl", down);
      await d.waitFor(".oline.sl:not(.ghost)", "stop-loss leg");
      let ls = await lines(d);
      const sl = ls.find((l) => l.cls.startsWith("oline sl"));
      assertEq([ls.find((l) => l.cls.startsWith("posline")).grips, ls.find((l) => l.cls.startsWith("oline tp")).label, sl.label], [[], "TP 1", "SL 1"], "both legs, no grips left");
      const tp0 = ls.find((l) => l.cls.startsWith("oline tp")).price;
      await dragTo(d, ".oline.tp .ol-label", up2);
      ls = await lines(d);
      const tp = ls.find((l) => l.cls.startsWith("oline tp"));
      assert(tp.price > tp0 && Math.abs(tp.price - up2) < TOL, `TP moved from ${tp0} to ${tp.price}, near ${up2}`);
      assertEq(ls.find((l) => l.cls.startsWith("oline sl"))?.price, sl.price, "SL kept");
      assert(ls.every((l) => l.off !== null && l.off <= 1.5), "every line at its price");
      await d.screenshot("brackets");
      // panning the chart back in time rescales the price axis; the lines follow
      const pan = await d.eval(() => {
        const el = document.querySelector(".cp-chart");
        const a = el.__vaneChart.candleArea();
        const r = el.getBoundingClientRect();
        const ys = [...document.querySelectorAll(".cp-trading > div")].map((n) => n.getBoundingClientRect().top + 5.5);
        const pick = [0.2, 0.35, 0.5, 0.65, 0.8].map((f) => r.top + a.top + a.height * f)
          .sort((p, q) => Math.min(...ys.map((y) => Math.abs(y - q))) - Math.min(...ys.map((y) => Math.abs(y - p))))[0];
        return { x: r.left + a.left + a.width * 0.3, y: pick };
      });
      await d.drag(pan, { x: pan.x + 400, y: pan.y }, 10);
      await sleep(300);
      ls = await lines(d);
      assert(ls.every((l) => l.off === null || l.off <= 1.5), `lines follow the pan (${ls.map((l) => l.off)})`);
      await d.click(".posline .ol-x");
      await d.waitFor(() => !document.querySelector(".cp-trading > div"), "flattened, legs gone");
    },
  ],

  [
    "dragging the buy limit above the market makes it a buy stop there",
    async (d) => {
      await d.click(".dom-row:nth-child(19) .dom-bid.clickable");
      await d.waitFor(".oline.buy", "a buy limit below the market");
      assertEq((await lines(d))[0].label, "BUY LIMIT 1", "placed as a limit");
      // far enough above the market, as it stands, that the stop rests through this case and the next
      const { m, tick } = await market(d);
      const target = m + SAFE_TICKS * tick;
      await showPrices(d, [target + SAFE_TICKS * tick]);
      await dragTo(d, ".oline.buy .ol-label", target);
      await d.waitFor(() => document.querySelector(".oline.buy .ol-label")?.textContent === "BUY STOP 1", "BUY STOP after release");
      const [l] = await lines(d);
      assert(Math.abs(l.price - target) < TOL, `moved to ${l.price}, near ${target}`);
      assert(l.off !== null && l.off <= 1.5, `redrawn at its new price (off by ${l.off})`);
      const stored = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.accounts:v1") ?? "{}"));
      const o = (stored.pending ?? []).find((x) => x.side === "buy");
      assertEq(o && [o.kind, o.price], ["stop", l.price], "the store holds the buy stop");
    },
  ],
  [
    "an order's grip makes a ghost bracket; its clear button restores the grip",
    async (d) => {
      // above the buy stop, which the previous case left a safe distance above the market
      const order = (await lines(d)).find((l) => l.cls.includes("oline buy"));
      const { tick } = await market(d);
      const target = order.price + (SAFE_TICKS / 2) * tick;
      await dragTo(d, ".oline.buy .ol-grip.tp", target);
      await d.waitFor(".oline.tp.ghost", "ghost take-profit");
      let ls = await lines(d);
      const ghost = ls.find((l) => l.cls.includes("ghost"));
      assertEq([ghost.label, ls.find((l) => l.cls.includes("oline buy")).grips], ["TP", ["SL"]], "ghost TP, grip gone");
      assert(Math.abs(ghost.price - target) < TOL && ghost.off <= 1.5, `ghost at ${ghost.price}, near ${target}`);
      await d.screenshot("ghost-bracket");
      await d.click(".oline.tp.ghost .ol-x");
      await d.waitFor(() => !document.querySelector(".oline.ghost"), "ghost cleared");
      ls = await lines(d);
      assertEq(ls.find((l) => l.cls.includes("oline buy")).grips, ["TP", "SL"], "grip back");
      await d.click(".oline.buy .ol-x");
      await d.waitFor(() => !document.querySelector(".oline"), "order cancelled");
    },
  ],
  [
    "a right-click places a pending order whose line sits at its price",
    async (d) => {
      const m = await last(d);
      const target = await away(d, m, -0.5);
      const pt = await at(d, target);
      await d.mouse.click(pt.x, pt.y, 2);
      await d.waitFor(".cp-ctx", "context menu");
      const items = await d.eval(() => [...document.querySelectorAll(".cp-ctx .menu-item")].map((e) => [e.className, e.textContent]));
      const alert = items.find(([, t]) => t.startsWith("Set alert at "));
      const buy = items.find(([c]) => c.includes("ctx-item buy"));
      const sell = items.find(([c]) => c.includes("ctx-item sell"));
      const p = alert?.[1].slice("Set alert at ".length);
      assert(p && Math.abs(Number(p) - target) < TOL, `menu price ${p} near the clicked ${target}`);
      assertEq([buy?.[1], sell?.[1]], [`Buy limit 1 @ ${p}`, `Sell stop 1 @ ${p}`], "trading entries below the market");
      await d.click(".cp-ctx .ctx-item.buy");
      await d.waitFor(".oline.buy", "order line");
      const [l] = await lines(d);
      assertEq([l.cls, l.label, l.tag, l.grips], ["oline buy drag", "BUY LIMIT 1", p, ["TP", "SL"]], "order line");
      assert(l.off !== null && l.off <= 1.5, `line at its price's pixel (off by ${l.off})`);
      assertEq(await d.count(".cp-ctx"), 0, "menu closed");
      await d.screenshot("order-line");
    },
  ],
  [
    "with the brokerage active: no grips, no drag, and the menu holds only the alert entry",
    async (d) => {
      // the paper order from the menu must not show while the brokerage is in force
      await d.waitFor(".oline.buy", "paper order line");
      if (d.engine === "webkit") {
        assert(process.env.DBUS_SESSION_BUS_ADDRESS, "needs the session bus for the key pair: dbus-run-session -- bash scripts/with-session …");
        const r = await d.invoke("set_alpaca_creds", { key: "PKTESTKEY", secret: "test-secret", paper: true });
        assert(r.ok, `paper key pair stored (${r.error ?? ""})`);
      }
      await d.eval(() => {
        const s = JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}");
        localStorage.setItem("tickvane.settings", JSON.stringify({ ...s, activeBroker: "alpaca" }));
        localStorage.setItem("tickvane.broker.migrated", "1");
      });
      await d.reload();
      await d.waitFor(loaded, "reloaded", 30_000);
      await d.waitFor(() => !document.querySelector(".oline"), "paper order hidden");
      const m = await last(d);
      const pt = await at(d, await away(d, m, -0.5));
      await d.mouse.click(pt.x, pt.y, 2);
      await d.waitFor(".cp-ctx", "context menu");
      const items = await d.eval(() => [...document.querySelectorAll(".cp-ctx .menu-item")].map((e) => e.textContent));
      assertEq(items.filter((t) => /^(Set alert|Buy|Sell)/.test(t)).length, 1, `only the alert entry (${items})`);
      assertEq(await d.count(".cp-ctx .ctx-item"), 0, "no order entries");
      await d.press("Escape");
      await d.mouse.click(pt.x, pt.y - 40);
      assertEq(await d.count(".ol-grip, .oline.drag, .oline.ghost"), 0, "no paper-only controls");
    },
  ],
  [
    "webkit only: a stock chart's panel orders at the brokerage, a futures chart's sends nothing",
    async (d) => {
      await d.fill(".top-search input", "AAPL");
      await d.waitFor(".top-search .symsearch-row", "search hits");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector(".trade-panel")?.dataset.symbol === "AAPL" && document.querySelector(".chart-pane")?.dataset.symbol === "AAPL", "AAPL focused", 30_000);
      await d.waitFor(".posline.long", "the brokerage position on the chart", 30_000);
      await d.waitFor(".oline.buy", "the brokerage order on the chart", 15_000);
      const ls = await lines(d);
      const pos = ls.find((l) => l.cls.startsWith("posline"));
      const ord = ls.find((l) => l.cls.startsWith("oline"));
      assertEq([pos.label, ord.label, ord.tag, ord.cls], ["LONG 10 @ 150.50", "BUY LIMIT 5", "149.50", "oline buy"], "brokerage lines");
      assertEq(ls.flatMap((l) => l.grips), [], "no grips");
      await d.screenshot("brokerage-lines");
      const posts = () => alpaca.requests.filter((r) => r.method === "POST" && r.path === "/v2/orders");
      await d.click(".trade-panel .dom-buy");
      for (let i = 0; i < 100 && posts().length === 0; i++) await sleep(100);
      assertEq(posts().length, 1, "one order sent");
      const body = JSON.parse(posts()[0].body);
      assertEq([body.symbol, body.side, body.type, body.time_in_force, Number(body.qty)], ["AAPL", "buy", "market", "day", 1], "market order for AAPL");
      await d.click(".oline.buy .ol-x");
      for (let i = 0; i < 100 && !alpaca.requests.some((r) => r.method === "DELETE" && r.path === "/v2/orders/o-1"); i++) await sleep(100);
      assert(alpaca.requests.some((r) => r.method === "DELETE" && r.path === "/v2/orders/o-1"), "the line's ✕ cancels at the brokerage");

      await d.fill(".top-search input", "CL");
      await d.waitFor(".top-search .symsearch-row", "search hits");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector(".trade-panel")?.dataset.symbol === "CL", "CL focused", 30_000);
      assertEq(await d.text(".tp-pos-text"), "Flat", "a future reads flat under the brokerage");
      await d.click(".trade-panel .dom-buy");
      await d.click(".trade-panel .dom-sell");
      await sleep(1500);
      assertEq(posts().length, 1, "nothing sent for the future");
    },
    { engines: ["webkit"] },
  ],
]);
