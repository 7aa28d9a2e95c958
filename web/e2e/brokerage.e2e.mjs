// The brokerage as a trader walks it, in both engines: a refused connect shown as the back end worded it, a
// paper key pair connected from the broker picker, the positions panel with its figures, positions and working
// orders, the order ticket (a limit order placed and then cancelled, a market order filled), the quote badge, the
// paper/live switch, a close, and the disconnect back to paper. WebKitGTK runs the real program with the real
// Secret Service against the brokerage's loopback REST fake; Chromium runs a scripted bridge in the bridge's own
// wire format that answers the brokerage commands as the back end does, and also walks live mode (a close is
// asked first; No sends nothing), which the real program reaches only through its native confirmation.
// Run from web/: node e2e/run.mjs brokerage
import { startAlpacaFake } from "./fakes/alpaca.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const REJECTED_KEY = "PKREJECTED";
const DECLINED = "The live account was not connected: the confirmation was declined.";

let fake = null;

// ---- Chromium: the brokerage commands answered as the back end answers them ---------------------------------

function brokerageModel() {
  const m = {
    calls: [],
    pairs: { paper: null, live: null },
    paperMode: true,
    // the user's answer to the back end's native live-account question
    liveAnswer: false,
    positions: [["AAPL", 10, 150.5]],
    orders: [["o-1", "AAPL", "buy", 5, "limit", 149.5]],
    next: 1,
  };
  const active = () => (m.paperMode ? m.pairs.paper : m.pairs.live) ?? m.pairs.paper ?? m.pairs.live;
  const need = () => {
    if (!active()) throw "No Alpaca account connected.";
    if (active() === REJECTED_KEY) throw "forbidden.";
  };
  const order = ([id, symbol, side, qty, type, limit]) => ({
    id, symbol, side, qty, order_type: type, status: "accepted", filled_qty: 0, limit_price: limit, live: !m.paperMode,
  });
  const commands = {
    alpaca_connected: () => m.pairs.paper !== null || m.pairs.live !== null,
    alpaca_status: () => ({ paper_connected: m.pairs.paper !== null, live_connected: m.pairs.live !== null, paper_mode: m.paperMode }),
    set_alpaca_creds: ({ key, paper }) => {
      if (!paper && !m.liveAnswer) throw DECLINED;
      m.pairs[paper ? "paper" : "live"] = key;
      m.paperMode = paper;
      return null;
    },
    alpaca_disconnect: () => ((m.pairs = { paper: null, live: null }), null),
    alpaca_set_mode: ({ paper }) => ((m.paperMode = paper), null),
    alpaca_account: () => (need(), { status: "ACTIVE", currency: "USD", equity: 100000, cash: 100000, buying_power: 200000, paper: m.paperMode }),
    alpaca_positions: () => {
      need();
      return m.positions.map(([symbol, q, avg]) => ({
        symbol, qty: Math.abs(q), side: q < 0 ? "short" : "long", avg_entry: avg, current_price: 150, market_value: Math.abs(q) * 150,
        unrealized_pl: (150 - avg) * q, unrealized_plpc: ((150 - avg) / avg) * Math.sign(q),
      }));
    },
    alpaca_orders: () => (need(), m.orders.map(order)),
    alpaca_place_order: ({ symbol, side, qty, orderType, limitPrice }) => {
      need();
      const o = [`o-new-${m.next++}`, symbol, side, qty, orderType, orderType === "limit" ? limitPrice : null];
      if (orderType === "limit") m.orders.push(o);
      else {
        const p = m.positions.find((x) => x[0] === symbol);
        if (p) p[1] += side === "sell" ? -qty : qty;
        else m.positions.push([symbol, side === "sell" ? -qty : qty, 150]);
      }
      return order(o);
    },
    alpaca_cancel_order: ({ id }) => (need(), (m.orders = m.orders.filter((o) => o[0] !== id)), null),
    alpaca_close_position: ({ symbol }) => (need(), (m.positions = m.positions.filter((p) => p[0] !== symbol)), order([`o-close-${m.next++}`, symbol, "sell", 10, "market", null])),
    alpaca_quote: ({ symbol }) => (need(), { symbol, last: 150, bid: 149.98, ask: 150.02, change: -1.2, change_pct: (-1.2 / 151.2) * 100 }),
  };
  return { m, commands };
}

async function scriptedBridge(d) {
  const model = brokerageModel();
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST" };
  await d.page.route("http://ipc.localhost/**", async (route) => {
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const cmd = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const args = JSON.parse(route.request().postData() || "{}");
    model.m.calls.push({ cmd, args });
    const h = model.commands[cmd];
    if (!h) return route.fulfill({ status: 500, headers: cors, contentType: "text/plain", body: `${cmd} is not part of this test` });
    try {
      return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: JSON.stringify(h(args)) });
    } catch (e) {
      return route.fulfill({ status: 500, headers: cors, contentType: "text/plain", body: String(e) });
    }
  });
  await d.page.addInitScript(() => {
    if (window.top !== window) return;
    const on = new Map();
    window.__TICKVANE__ = {
      key: "k", label: "main", ipc: "http://ipc.localhost/",
      _on: (ev, fn) => (on.set(ev, fn), () => on.delete(ev)),
      _dispatch: (ev, p) => on.get(ev)?.(p),
    };
  });
  await d.reload();
  return model.m;
}

let model = null;

/** The brokerage requests the fake saw (webkit) or the commands the scripted bridge answered (chromium). */
const sent = (d, cmd) => (d.engine === "webkit" ? null : model.calls.filter((c) => c.cmd === cmd));

// ---- page helpers ----------------------------------------------------------------------------------------

const setting = (d, k) => d.eval((k) => JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}")[k], k);
const pill = (d) => d.text('.tb-btn[title="Switch broker"] .pill');

async function openPicker(d) {
  if (!(await d.count("dialog.bp-modal[open]"))) await d.click('.tb-btn[title="Switch broker"]');
  await d.waitFor("dialog.bp-modal[open]", "the broker picker");
}

async function openConnect(d) {
  await openPicker(d);
  if (!(await d.count("dialog.bp-modal.bp-narrow"))) await d.click('.bp-card[data-broker="alpaca"]');
  await d.waitFor(() => !document.querySelector(".bp-checking") && document.querySelector(".bp-form, .bp-connected"), "the connect view settled");
}

async function connectWith(d, key, paper) {
  await d.fill('.bp-form input[name="alpaca-key"]', key);
  await d.fill('.bp-form input[name="alpaca-secret"]', "test-secret");
  const checked = await d.eval(() => document.querySelector(".bp-check input").checked);
  if (checked !== paper) await d.click(".bp-check input");
  await d.click({ css: ".bp-form button", text: "Connect" });
  await d.waitFor(".bp-connect-result", "the result line", 20_000);
  return d.eval(() => [document.querySelector(".bp-connect-result").className, document.querySelector(".bp-connect-result").textContent]);
}

async function openPositions(d) {
  const open = await d.eval(() => document.querySelector(".workspace")?.dataset.view === "positions" && Boolean(document.querySelector(".side-panel")));
  if (!open) await d.click('.rail-btn[data-view="positions"]');
  await d.waitFor('[data-panel="positions"]', "the positions view");
}

const panel = (d) =>
  d.eval(() => ({
    cells: Object.fromEntries([...document.querySelectorAll(".pos-cell")].map((c) => [c.querySelector(".pos-k").textContent, [c.querySelector(".pos-v").textContent, c.querySelector(".pos-v").className]])),
    modes: [...document.querySelectorAll(".pos-mode")].map((b) => [b.className, b.title]),
    positions: [...document.querySelectorAll(".pos-table tbody tr")].map((r) => [...r.children].slice(0, 5).map((c) => c.textContent)),
    orders: [...document.querySelectorAll(".pos-order")].map((o) => [o.dataset.id, o.textContent.replace("✕", "").trim()]),
    err: document.querySelector(".pos-err")?.textContent ?? null,
  }));

async function pickAapl(d) {
  await d.fill(".top-search input", "AAPL");
  await d.waitFor(".top-search .symsearch-row", "search hits");
  await d.press("Enter");
  await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.symbol === "AAPL", "AAPL focused", 30_000);
}

const setSelect = (d, css, value) =>
  d.eval((css, value) => {
    const s = document.querySelector(css);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, value);
    s.dispatchEvent(new Event("change", { bubbles: true }));
  }, css, value);

/**
 * Presses the confirmation's place button until a result shows. A press can go astray in WebKit on a loaded
 * machine right after a screenshot; pressing again is safe, as the button is disabled while the order is placed.
 */
async function placeFromConfirmation(d) {
  for (let i = 0; i < 4; i++) {
    const state = await d.eval(() => (document.querySelector(".ot-res") ? "result" : document.querySelector(".ot-place:not(:disabled)") ? "ready" : "placing"));
    if (state === "result") return;
    if (state === "ready") await d.click(".ot-place");
    for (let k = 0; k < 50 && !(await d.count(".ot-res")); k++) await sleep(100);
  }
  await d.waitFor(".ot-res", "the result", 20_000);
}

/** How often the positions were read: the broker's requests (webkit) or the bridge's calls (chromium). */
const positionReads = (d) =>
  d.engine === "webkit"
    ? fake.requests.filter((r) => r.method === "GET" && r.path === "/v2/positions").length
    : model.calls.filter((c) => c.cmd === "alpaca_positions").length;

const review = (d) => d.eval(() => [document.querySelector(".ot-review")?.textContent, document.querySelector(".ot-review")?.disabled]);

await suite("brokerage", {
  viewport: { width: 1440, height: 900 },
  storage: { "tickvane.settings": JSON.stringify({ showQuoteBadge: true, activeBroker: "paper" }), "tickvane.broker.migrated": "1" },
  fakes: async () => {
    fake = await startAlpacaFake({ rejectKey: REJECTED_KEY });
    return fake;
  },
}, [
  [
    "a refused connect is shown as the back end worded it and trading stays on paper",
    async (d) => {
      if (d.engine === "chromium") model = await scriptedBridge(d);
      else assert(process.env.DBUS_SESSION_BUS_ADDRESS, "needs the session bus for the key pair: run through e2e/run.mjs");
      await d.waitFor(".acct-bar", "the paper account bar", 30_000);
      assertEq(await pill(d), "Paper", "paper at first");
      await openConnect(d);
      assertEq(await d.eval(() => document.querySelector("dialog.bp-modal").className), "bp-modal bp-narrow", "the connect view narrows the dialog");
      assertEq(await d.eval(() => [document.querySelector(".bp-form button.primary").disabled, document.querySelector('input[name="alpaca-secret"]').type]), [true, "password"], "Connect waits for both keys; the secret is hidden");
      if (d.engine === "chromium") {
        // the back end's own live question answered No
        assertEq(await connectWith(d, "AKLIVEKEY", false), ["bp-connect-result bad", DECLINED], "a declined live connect");
        assertEq(sent(d, "alpaca_account").length, 0, "no account read after a refusal");
      }
      const [cls, text] = await connectWith(d, REJECTED_KEY, true);
      assertEq([cls, text], ["bp-connect-result bad", "forbidden."], "the broker's refusal, verbatim");
      assertEq([await setting(d, "activeBroker"), await pill(d)], ["paper", "Paper"], "still on paper");
      await d.screenshot("connect-refused");
      await d.press("Escape");
      await d.waitFor(() => document.querySelector("dialog.bp-modal") && !document.querySelector(".bp-narrow"), "Escape goes back to the list");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.bp-modal"), "and then closes");
    },
  ],
  [
    "a paper key pair connects: Connected · Paper with the equity, and the positions panel shows the account",
    async (d) => {
      await openConnect(d);
      // the refused pair was stored; the view offers other keys
      assertEq(await d.text(".bp-connected .faint"), "Connected. Your keys are held securely in the OS keychain.", "the stored pair");
      await d.click({ css: ".bp-connected button", text: "Use different keys" });
      await d.waitFor({ css: ".bp-form button", text: "Cancel" }, "the form with Cancel");
      const [cls, text] = await connectWith(d, "PKTESTKEY", true);
      assertEq([cls, text], ["bp-connect-result ok", "Connected · Paper · equity $100,000 · buying power $200,000"], "connected");
      assertEq(await d.count(".bp-form"), 0, "the form is gone");
      assertEq([await setting(d, "activeBroker"), await pill(d)], ["alpaca", "Alpaca"], "trading goes to the brokerage");
      if (d.engine === "webkit") {
        const keys = fake.requests.filter((r) => r.path === "/v2/account").map((r) => r.headers["apca-api-key-id"]);
        assertEq(keys.at(-1), "PKTESTKEY", "the account read with the new pair");
      }
      await d.screenshot("connected");
      await d.click("dialog.bp-modal .bp-close");
      await d.waitFor(() => !document.querySelector("dialog.bp-modal") && !document.querySelector(".acct-bar"), "closed; no paper bar under the brokerage");
      await openPositions(d);
      await d.waitFor(".pos-table", "the positions table", 20_000);
      await d.waitFor(".pos-order", "the working orders");
      const p = await panel(d);
      assertEq(p.cells, { Equity: ["$100,000", "pos-v"], "Buying power": ["$200,000", "pos-v"], "Open P&L": ["-$5.00", "pos-v down"] }, "figures");
      assertEq(p.modes, [["pos-mode on", "Paper account"], ["pos-mode live dim", "Connect live keys"]], "paper mode, no live pair");
      assertEq(p.positions, [["AAPL L", "10", "150.50", "150.00", "-$5.00 -0.33%"]], "the position");
      assertEq(p.orders, [["o-1", "AAPLbuy5limit 149.50"]], "the working order");
      assertEq(await d.text(".ot"), "Not tradable on Alpaca. Chart a US stock or ETF to trade it here.", "the default future cannot be traded here");
      assertEq(await d.count(".alpaca-badge"), 0, "no quote badge on a future");
    },
  ],
  [
    "the ticket places a limit order that is then cancelled among the working orders, and a market order fills",
    async (d) => {
      await pickAapl(d);
      await d.waitFor(() => document.querySelector(".ot-est")?.textContent === "Last 150.00 · Est $150.00", "the ticket's quote", 20_000);
      await d.waitFor(".alpaca-badge", "the quote badge", 20_000);
      const badge = await d.eval(() => [...document.querySelector(".alpaca-badge").children].map((e) => [e.className, e.textContent]));
      assertEq(badge, [["ab-sym", "AAPL"], ["ab-last num", "150.00"], ["ab-chg num down", "▼ 1.20 (-0.79%)"], ["ab-ba num faint", "149.98 × 150.02"], ["ab-src", "Alpaca"]], "the badge");
      await d.fill('.ot input[name="ot-qty"]', "abc");
      assertEq(await review(d), ["Review Buy AAPL", true], "no review without a quantity");
      await d.fill('.ot input[name="ot-qty"]', "10");
      assertEq([await d.text(".ot-est"), ...(await review(d))], ["Last 150.00 · Est $1,500.00", "Review Buy 10 AAPL", false], "estimate");
      await setSelect(d, '.ot select[name="ot-type"]', "limit");
      await d.waitFor('.ot input[name="ot-limit"]', "the limit field");
      assertEq([await d.eval(() => document.querySelector('.ot input[name="ot-limit"]').placeholder), (await review(d))[1]], ["150.00", true], "no review without a limit price");
      await d.fill('.ot input[name="ot-limit"]', "148.5");
      await d.fill('.ot input[name="ot-qty"]', "3");
      await d.click(".ot-review");
      await d.waitFor(".ot-confirm", "the confirmation");
      const c = await d.eval(() => ({
        head: document.querySelector(".ot-confirm h4").textContent,
        warn: document.querySelector(".ot-warn")?.textContent ?? null,
        list: [...document.querySelectorAll(".ot-list dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
        place: document.querySelector(".ot-place").textContent,
      }));
      assertEq(c, {
        head: "Confirm paper order", warn: null, place: "Place order",
        list: [["Account", "Paper"], ["Side", "BUY"], ["Symbol", "AAPL"], ["Qty", "3"], ["Type", "Limit 148.50"], ["Est cost", "$445.50"]],
      }, "the confirmation");
      await d.screenshot("ticket-confirm");
      await placeFromConfirmation(d);
      assertEq(await d.eval(() => [document.querySelector(".ot-res").className, document.querySelector(".ot-res").textContent]), ["ot-res ok", "BUY 3 AAPL · accepted · paper"], "placed");
      assertEq(await d.count(".ot-confirm"), 0, "the confirmation closed");
      await d.waitFor('.pos-order[data-id="o-new-1"]', "the new order among the working orders", 20_000);
      assertEq((await panel(d)).orders.find(([id]) => id === "o-new-1")[1], "AAPLbuy3limit 148.50", "as placed");
      if (d.engine === "webkit") {
        const post = JSON.parse(fake.requests.find((r) => r.method === "POST" && r.path === "/v2/orders").body);
        assertEq([post.symbol, post.side, post.type, post.time_in_force, Number(post.qty), Number(post.limit_price)], ["AAPL", "buy", "limit", "day", 3, 148.5], "the order at the broker");
      } else {
        assertEq(sent(d, "alpaca_place_order")[0].args, { symbol: "AAPL", side: "buy", qty: 3, orderType: "limit", limitPrice: 148.5, tif: "day" }, "the order sent");
      }
      await d.screenshot("working-orders");
      const label = await d.eval(() => document.querySelector('.pos-order[data-id="o-new-1"] .pos-x').getAttribute("aria-label"));
      assertEq(label, "Cancel buy order for AAPL", "the cancel button's name");
      await d.click('.pos-order[data-id="o-new-1"] .pos-x');
      await d.waitFor(() => !document.querySelector('.pos-order[data-id="o-new-1"]'), "cancelled", 20_000);
      if (d.engine === "webkit") assert(fake.requests.some((r) => r.method === "DELETE" && r.path === "/v2/orders/o-new-1"), "the cancel reached the broker");

      await setSelect(d, '.ot select[name="ot-type"]', "market");
      await d.fill('.ot input[name="ot-qty"]', "2");
      await d.click(".ot-review");
      await d.waitFor(".ot-confirm", "the confirmation");
      await placeFromConfirmation(d);
      await d.waitFor(() => document.querySelector(".ot-res")?.textContent === "BUY 2 AAPL · accepted · paper", "the market order's result", 20_000);
      await d.waitFor(() => document.querySelector(".pos-table tbody tr td:nth-child(2)")?.textContent === "12", "the position grew", 20_000);
    },
  ],
  [
    "Live without a live pair opens the picker; a paper close is not asked",
    async (d) => {
      await d.click({ css: ".pos-mode", text: "Live" });
      await d.waitFor("dialog.bp-modal[open]", "the picker instead of a switch");
      await d.click("dialog.bp-modal .bp-close");
      await d.waitFor(() => !document.querySelector("dialog.bp-modal"), "closed");
      assertEq((await panel(d)).modes[0][0], "pos-mode on", "still paper");
      // A change elsewhere in the workspace (the trade panel's quantity) leaves the rows and the mode switch in
      // place: a press on them is not lost to a panel showing "Loading…" while it reads everything afresh.
      await d.eval(() => {
        window.__rowsGone = false;
        new MutationObserver((_, o) => {
          if (document.querySelector(".pos-table") && document.querySelector(".pos-modes")) return;
          window.__rowsGone = true;
          o.disconnect();
        }).observe(document.querySelector('[data-panel="positions"]'), { subtree: true, childList: true });
        return true;
      });
      const reads = positionReads(d);
      await d.click('.trade-panel button[aria-label="More"]');
      for (let i = 0; i < 200 && positionReads(d) === reads; i++) await sleep(100);
      assert(positionReads(d) > reads, "the panel read the positions again");
      await d.waitFor(() => document.querySelector(".pos-table") && document.querySelector(".pos-modes"), "the rows after that read");
      assertEq(await d.eval(() => window.__rowsGone), false, "the rows and the mode switch stayed through a change elsewhere");
      let asked = 0;
      if (d.engine === "chromium") d.page.on("dialog", (dlg) => (asked++, dlg.dismiss()));
      const name = await d.eval(() => document.querySelector(".pos-table .pos-x").getAttribute("aria-label"));
      assertEq(name, "Close AAPL position at market", "the close button's name");
      await d.click(".pos-table .pos-x");
      await d.waitFor(".pos-none", "no open positions", 20_000);
      assertEq(await d.text(".pos-none"), "No open positions.", "closed");
      assertEq(asked, 0, "no question on paper");
      if (d.engine === "webkit") assert(fake.requests.some((r) => r.method === "DELETE" && r.path === "/v2/positions/AAPL"), "the close reached the broker");
      if (d.engine === "chromium") d.page.removeAllListeners("dialog");
    },
  ],
  [
    "live mode asks before a close: No sends nothing, Yes closes; the ticket confirms a LIVE order",
    async (d) => {
      // a live pair stored meanwhile; the panel reads the status when it opens
      model.pairs.live = "AKLIVEKEY";
      model.positions.push(["AAPL", 4, 149]);
      await d.reload();
      await openPositions(d);
      await d.waitFor(() => document.querySelector(".pos-mode.live")?.className === "pos-mode live", "a live pair to switch to");
      await d.click({ css: ".pos-mode", text: "Live" });
      await d.waitFor(() => document.querySelector(".pos-mode.live")?.className === "pos-mode live on", "live mode");
      await d.waitFor(".pos-table", "the live position", 20_000);
      await d.fill('.ot input[name="ot-qty"]', "1");
      await d.click(".ot-review");
      await d.waitFor(".ot-confirm.live", "a live confirmation");
      assertEq(await d.eval(() => [document.querySelector(".ot-confirm h4").textContent, document.querySelector(".ot-warn").textContent, document.querySelector(".ot-place").textContent]), ["Confirm LIVE order", "This uses your real Alpaca money.", "Place LIVE order"], "live texts");
      await d.screenshot("live-confirm");
      await d.click({ css: ".ot-actions button", text: "Cancel" });
      const questions = [];
      let answer = false;
      d.page.on("dialog", (dlg) => {
        questions.push([dlg.type(), dlg.message()]);
        return answer ? dlg.accept() : dlg.dismiss();
      });
      await d.click(".pos-table .pos-x");
      for (let i = 0; i < 100 && questions.length === 0; i++) await sleep(100);
      await sleep(300);
      assertEq(questions[0], ["confirm", "Close your entire AAPL position at market? This places a real-money order."], "the question names the stock");
      assertEq(sent(d, "alpaca_close_position").length, 1, "No sends nothing (the one close is the paper one before)");
      assertEq(await d.eval(() => [document.querySelector(".pos-table .pos-x").textContent, document.querySelector(".pos-table .pos-x").disabled]), ["✕", false], "no busy mark left");
      answer = true;
      await d.click(".pos-table .pos-x");
      await d.waitFor(".pos-none", "closed after Yes", 20_000);
      assertEq(sent(d, "alpaca_close_position").length, 2, "Yes closes");
      d.page.removeAllListeners("dialog");
      await d.click({ css: ".pos-mode", text: "Paper" });
      await d.waitFor(() => document.querySelector(".pos-mode")?.className === "pos-mode on", "back to paper");
    },
    { engines: ["chromium"] },
  ],
  [
    "Disconnect returns trading to paper and the account bar comes back",
    async (d) => {
      await openConnect(d);
      await d.click({ css: ".bp-connected button", text: "Disconnect" });
      await d.waitFor(".bp-form", "the key form again");
      assertEq([await setting(d, "activeBroker"), await pill(d)], ["paper", "Paper"], "paper again");
      await d.click("dialog.bp-modal .bp-close");
      await d.waitFor(".acct-bar", "the account bar");
      await openPositions(d);
      await d.waitFor(".pledger", "the paper ledger in the positions view");
    },
  ],
  [
    "with the brokerage chosen and nothing connected, the positions view offers to connect",
    async (d) => {
      await d.eval(() => {
        const s = JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}");
        localStorage.setItem("tickvane.settings", JSON.stringify({ ...s, activeBroker: "alpaca" }));
      });
      await d.reload();
      await openPositions(d);
      await d.waitFor(".pos-empty", "not connected");
      assertEq(await d.text(".pos-empty p"), "No broker connected.", "the text");
      await d.click({ css: ".pos-empty button", text: "Connect Alpaca" });
      await d.waitFor("dialog.bp-modal[open]", "the broker picker");
      await d.screenshot("not-connected");
    },
  ],
]);
