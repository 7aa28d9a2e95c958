import { describe, expect, it, vi } from "vitest";

const invoke = vi.fn((..._args: unknown[]) => Promise.reject("Desktop app only"));
vi.mock("../../app/ipc", () => ({ isDesktop: false, invoke: (...a: unknown[]) => invoke(...a) }));

const { alpaca } = await import("./brokerage");

describe("brokerage wrappers in the browser preview", () => {
  it("connected and status answer without a call; the rest fail", async () => {
    await expect(alpaca.connected()).resolves.toBe(false);
    await expect(alpaca.status()).resolves.toEqual({ paper_connected: false, live_connected: false, paper_mode: true });
    expect(invoke).not.toHaveBeenCalled();
    await expect(alpaca.account()).rejects.toBe("Desktop app only");
    await expect(alpaca.closePosition("AAPL")).rejects.toBe("Desktop app only");
  });
});
