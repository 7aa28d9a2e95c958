import { describe, expect, it, vi } from "vitest";

describe("preview mode (no shell bridge)", () => {
  it("sends nothing: invoke rejects with the preview text, listen never fires", async () => {
    vi.resetModules();
    const ipc = await import("./ipc");
    expect(ipc.isDesktop).toBe(false);
    await expect(ipc.invoke("load_history", { symbol: "ES.v.0" })).rejects.toBe("Desktop app only");
    const off = await ipc.listen("databento-trade", () => { throw new Error("must not fire"); });
    expect(typeof off).toBe("function");
    off();
    await expect(ipc.emit("editor:ready")).resolves.toBeUndefined();
  });
});

describe("desktop mode", () => {
  it("passes calls through and turns any rejection into its message text", async () => {
    vi.resetModules();
    const calls: [string, unknown][] = [];
    vi.doMock("../bridge", () => ({
      hasBridge: () => true,
      invoke: (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        if (cmd === "bad") return Promise.reject("no bars");
        if (cmd === "worse") return Promise.reject(new Error("boom"));
        return Promise.resolve({ ok: 1 });
      },
      listen: (_e: string, cb: (p: unknown) => void) => { cb("up"); return Promise.resolve(() => {}); },
      emit: () => Promise.resolve(),
    }));
    const ipc = await import("./ipc");
    expect(ipc.isDesktop).toBe(true);
    await expect(ipc.invoke("latest_bar", { symbol: "fx:EURUSD" })).resolves.toEqual({ ok: 1 });
    await expect(ipc.invoke("status")).resolves.toEqual({ ok: 1 });
    expect(calls).toEqual([["latest_bar", { symbol: "fx:EURUSD" }], ["status", {}]]);
    await expect(ipc.invoke("bad")).rejects.toBe("no bars");
    await expect(ipc.invoke("worse")).rejects.toBe("boom");
    const seen: unknown[] = [];
    await ipc.listen("databento-stream", (p) => seen.push(p));
    expect(seen).toEqual(["up"]);
    vi.doUnmock("../bridge");
  });
});
