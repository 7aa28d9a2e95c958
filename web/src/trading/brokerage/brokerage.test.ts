import { describe, expect, it, vi } from "vitest";

const invoke = vi.fn((..._args: unknown[]) => Promise.resolve("answer"));
vi.mock("../../app/ipc", () => ({ isDesktop: true, invoke: (...a: unknown[]) => invoke(...a) }));

const { alpaca } = await import("./brokerage");

describe("brokerage wrappers on the desktop", () => {
  it.each<[string, () => Promise<unknown>, string, object | undefined]>([
    ["connected", () => alpaca.connected(), "alpaca_connected", undefined],
    ["account", () => alpaca.account(), "alpaca_account", undefined],
    ["positions", () => alpaca.positions(), "alpaca_positions", undefined],
    ["quote", () => alpaca.quote("AAPL"), "alpaca_quote", { symbol: "AAPL" }],
    ["status", () => alpaca.status(), "alpaca_status", undefined],
    ["set mode", () => alpaca.setMode(false), "alpaca_set_mode", { paper: false }],
    [
      "place order",
      () => alpaca.placeOrder({ symbol: "AAPL", side: "buy", qty: 1, orderType: "limit", limitPrice: 2, tif: "gtc" }),
      "alpaca_place_order",
      { symbol: "AAPL", side: "buy", qty: 1, orderType: "limit", limitPrice: 2, tif: "gtc" },
    ],
    ["orders", () => alpaca.orders(), "alpaca_orders", undefined],
    ["cancel", () => alpaca.cancelOrder("o1"), "alpaca_cancel_order", { id: "o1" }],
    ["close", () => alpaca.closePosition("AAPL"), "alpaca_close_position", { symbol: "AAPL" }],
  ])("%s calls %s", async (_n, call, command, args) => {
    invoke.mockClear();
    await expect(call()).resolves.toBe("answer");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(command);
    if (args) expect(invoke.mock.calls[0][1]).toEqual(args);
  });
});
