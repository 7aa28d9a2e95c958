import { afterEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { ActiveBroker } from "../brokerage/activeBroker";
import { positionBrokerKey, subscribeKey, subscribeLadder } from "./ladderWatch";
import { accountsFixture, DAY1 } from "../accounts/testkit";

afterEach(() => setStorageForTests(undefined));

function setup() {
  const accounts = accountsFixture().store();
  const broker = new ActiveBroker({ accounts, brokerSetting: () => "paper" });
  let all = 0;
  broker.subscribe(() => all++);
  let es = 0;
  const stop = subscribeLadder(broker, "ES", 50, () => es++);
  const counts = () => ({ all, es });
  const reset = () => {
    all = 0;
    es = 0;
  };
  return { accounts, broker, counts, reset, stop };
}

describe("the ladder's broker watch", () => {
  it("is not told of marks, orders and fills of another symbol", () => {
    const { accounts, broker, counts, reset } = setup();
    accounts.trade("NQ", "buy", 1, 18000);
    accounts.placeOrder("NQ", "sell", 1, 18100, "limit");
    broker.mark("NQ", 18050, "live", "real", DAY1);
    broker.mark("NQ", 18100, "live", "real", DAY1); // fills the NQ order
    expect(accounts.pendingFor("NQ")).toEqual([]);
    expect(counts().all).toBeGreaterThanOrEqual(4);
    expect(counts().es).toBe(0);
    reset();
    // Marks of its own symbol change nothing it shows until they fill an order: its prices come with the book.
    broker.mark("ES", 5000, "live", "real", DAY1);
    expect(counts()).toEqual({ all: 1, es: 0 });
  });

  it("is told when its own symbol's orders or position change, also by a mark that fills", () => {
    const { accounts, broker, counts, reset } = setup();
    broker.mark("ES", 5000, "live", "real", DAY1);
    reset();
    const id = accounts.placeOrder("ES", "buy", 1, 4990, "limit");
    expect(counts().es).toBe(1);
    broker.mark("ES", 4995, "live", "real", DAY1);
    expect(counts().es).toBe(1);
    broker.mark("ES", 4990, "live", "real", DAY1); // fills: the order goes, the position comes
    expect(accounts.pendingFor("ES").some((o) => o.id === id)).toBe(false);
    expect(broker.position("ES").qty).toBe(1);
    expect(counts().es).toBe(2);
    const again = accounts.placeOrder("ES", "sell", 1, 5010, "limit")!;
    broker.cancelOrder(again);
    broker.trade("ES", "sell", 1, 4992);
    expect(counts().es).toBe(5);
  });

  it("stops being told once stopped", () => {
    const { accounts, counts, stop } = setup();
    stop();
    accounts.placeOrder("ES", "buy", 1, 4990, "limit");
    expect(counts().es).toBe(0);
  });
});

describe("the trade panel's broker watch", () => {
  it("is told of its own position's changes only", () => {
    const accounts = accountsFixture().store();
    const broker = new ActiveBroker({ accounts, brokerSetting: () => "paper" });
    let es = 0;
    const stop = subscribeKey((cb) => broker.subscribe(cb), () => positionBrokerKey(broker, "ES", 50), () => es++);
    accounts.trade("NQ", "buy", 1, 18000);
    broker.mark("NQ", 18050, "live", "real", DAY1);
    broker.mark("ES", 5000, "live", "real", DAY1);
    accounts.placeOrder("ES", "buy", 1, 4990, "limit"); // resting orders are not on the panel
    expect(es).toBe(0);
    broker.mark("ES", 4990, "live", "real", DAY1); // fills
    expect(es).toBe(1);
    broker.mark("ES", 4995, "live", "real", DAY1); // its profit comes with the book
    broker.trade("ES", "buy", 1, 4996);
    expect(es).toBe(2);
    broker.flatten("ES", 4997);
    expect(es).toBe(3);
    stop();
    broker.trade("ES", "buy", 1, 4996);
    expect(es).toBe(3);
  });
});
