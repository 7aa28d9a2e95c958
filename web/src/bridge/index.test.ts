import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkUpdate,
  createWindow,
  currentWindow,
  currentWindowLabel,
  emit,
  hasBridge,
  invoke,
  listen,
  unpackRecords,
  type InjectedBridge,
} from "./index";

type Sent = { url: string; body: unknown; key: string | null };

function fakeShell(answer: (cmd: string, body: any) => { status: number; text: string }) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const sent: Sent[] = [];
  const bridge: InjectedBridge = {
    key: "k".repeat(64),
    label: "indicator-editor",
    ipc: "ipc://localhost/",
    _on(e, f) {
      let s = listeners.get(e);
      if (!s) listeners.set(e, (s = new Set()));
      s.add(f);
      return () => s!.delete(f);
    },
    _dispatch(e, p) {
      for (const f of listeners.get(e) ?? []) f(p);
    },
    _take: () => undefined,
  };
  (globalThis as any).window = { __TICKVANE__: bridge };
  globalThis.fetch = vi.fn(async (url: any, init: any) => {
    const body = JSON.parse(init.body);
    sent.push({ url: String(url), body, key: init.headers["X-Tickvane-Key"] ?? null });
    const cmd = decodeURIComponent(String(url).slice("ipc://localhost/".length));
    const { status, text } = answer(cmd, body);
    return new Response(text, { status });
  }) as any;
  return { bridge, sent, listeners };
}

describe("bridge outside the shell", () => {
  it("has no bridge and rejects every call without sending", async () => {
    delete (globalThis as any).window;
    const f = vi.fn();
    globalThis.fetch = f as any;
    expect(hasBridge()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    await expect(invoke("load_history", { symbol: "ES.v.0" })).rejects.toBe("Desktop app only");
    await expect(listen("databento-trade", () => {})).rejects.toBe("Desktop app only");
    await expect(currentWindow().minimize()).rejects.toBe("Desktop app only");
    expect(f).not.toHaveBeenCalled();
  });
});

describe("bridge inside the shell", () => {
  const realFetch = globalThis.fetch;
  let shell: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    shell = fakeShell((cmd) => {
      if (cmd === "nope") return { status: 400, text: "Command nope not found" };
      if (cmd === "load_history") return { status: 200, text: '[{"time":1,"open":2}]' };
      if (cmd === "plugin:updater|check") return { status: 200, text: "null" };
      return { status: 200, text: "null" };
    });
  });
  afterEach(() => {
    globalThis.fetch = realFetch;
    delete (globalThis as any).window;
  });

  it("posts the arguments with the key and parses the answer", async () => {
    expect(hasBridge()).toBe(true);
    await expect(invoke("load_history", { symbol: "ES.v.0" })).resolves.toEqual([{ time: 1, open: 2 }]);
    expect(shell.sent[0]).toEqual({ url: "ipc://localhost/load_history", body: { symbol: "ES.v.0" }, key: "k".repeat(64) });
    await invoke("data_keys_present");
    expect(shell.sent[1].body).toEqual({});
  });

  it("rejects with the shell's message text", async () => {
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("names plug-in commands and the calling window", async () => {
    expect(currentWindowLabel()).toBe("indicator-editor");
    await currentWindow().toggleMaximize();
    expect(shell.sent[0].url).toBe("ipc://localhost/" + encodeURIComponent("plugin:window|toggle_maximize"));
    expect(shell.sent[0].body).toEqual({ label: "indicator-editor" });
    await createWindow({ label: "indicator-editor", url: "index.html?view=editor" });
    expect(shell.sent[1].body).toEqual({
      options: { label: "indicator-editor", url: "index.html?view=editor", title: "tickvane", width: 1200, height: 800 },
    });
    await emit("editor:ready", { a: 1 });
    expect(shell.sent[2].body).toEqual({ event: "editor:ready", payload: { a: 1 } });
    await expect(checkUpdate()).resolves.toBeNull();
  });

  it("listens through the shell and removes the listener once", async () => {
    const got: unknown[] = [];
    const off = await listen<{ price: number }>("databento-trade", (p) => got.push(p));
    expect(shell.sent.map((s) => [s.url, s.body])).toEqual([
      ["ipc://localhost/" + encodeURIComponent("plugin:event|listen"), { event: "databento-trade" }],
    ]);
    shell.bridge._dispatch("databento-trade", { price: 1 });
    off();
    off();
    shell.bridge._dispatch("databento-trade", { price: 2 });
    expect(got).toEqual([{ price: 1 }]);
    await Promise.resolve();
    expect(shell.sent.filter((s) => s.url.endsWith(encodeURIComponent("plugin:event|unlisten")))).toHaveLength(1);
  });

  it("closes the window after a close request unless a listener prevents it", async () => {
    const w = currentWindow();
    let prevent = true;
    await w.onCloseRequested((ev) => {
      if (prevent) ev.preventDefault();
    });
    const destroyed = () => shell.sent.filter((s) => s.url.endsWith(encodeURIComponent("plugin:window|destroy"))).length;
    shell.bridge._dispatch("tickvane://close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(destroyed()).toBe(0);
    prevent = false;
    shell.bridge._dispatch("tickvane://close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(destroyed()).toBe(1);
  });

  describe("packed answers", () => {
    // The shell's packed layout: varint rows, then per column a mode byte and its values.
    const varint = (v: number) => {
      const out: number[] = [];
      for (; v >= 128; v = Math.floor(v / 128)) out.push((v % 128) | 128);
      return [...out, v];
    };
    const zigzag = (d: number) => (d >= 0 ? 2 * d : -2 * d - 1);
    const steps = (mode: number, ns: number[]) => [mode, ...ns.flatMap((n, i) => varint(zigzag(n - (i ? ns[i - 1] : 0))))];
    const raw = (vs: number[]) => [255, ...new Uint8Array(new Float64Array(vs).buffer)];
    const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

    it("rebuilds the records JSON.parse reads from the same text", () => {
      const text = '[{"time":1700000000,"close":4501.25,"v":null},{"time":9000000000060,"close":-4499.5,"v":-0},{"time":60,"close":0.1,"v":1e300}]';
      const data = b64([...varint(3), ...steps(0, [1700000000, 9000000000060, 60]), ...steps(2, [450125, -449950, 10]), ...raw([NaN, -0, 1e300])]);
      const got = unpackRecords(["time", "close", "v"], data);
      expect(got).toEqual(JSON.parse(text));
      expect(got.map((r) => Object.keys(r))).toEqual([0, 1, 2].map(() => ["time", "close", "v"]));
      expect(Object.is(got[1].v, -0)).toBe(true);
    });

    it("keeps every key of wide and narrow records in order", () => {
      const wide = "abcdefghijk".split("");
      const cols = wide.flatMap((_, q) => steps(0, [q, 100 + q]));
      const got = unpackRecords(wide, b64([...varint(2), ...cols]));
      expect(got).toEqual([0, 100].map((base) => Object.fromEntries(wide.map((k, q) => [k, base + q]))));
      expect(Object.keys(got[1])).toEqual(wide);
      expect(unpackRecords(["delta"], b64([...varint(3), ...steps(0, [-5, 0, 7])]))).toEqual([{ delta: -5 }, { delta: 0 }, { delta: 7 }]);
    });

    it("hands a bulk answer over by its ticket, packed or as text, and only once", async () => {
      const held = new Map([
        ["7", { d: b64([...varint(2), ...steps(0, [1, 3]), ...steps(0, [2, 4])]), k: '["time","close"]' }],
        ["8", { d: '[{"a":"x"}]', k: "" }],
      ]);
      shell.bridge._take = (id) => {
        const v = held.get(id);
        held.delete(id);
        return v;
      };
      globalThis.fetch = vi.fn(async (url: any) => {
        const ticket = String(url).endsWith("packed") ? "7" : "8";
        return new Response(ticket, { status: 200, headers: { "Content-Type": "application/x-tickvane-bulk" } });
      }) as any;
      await expect(invoke("packed")).resolves.toEqual([{ time: 1, close: 2 }, { time: 3, close: 4 }]);
      await expect(invoke("text")).resolves.toEqual([{ a: "x" }]);
      await expect(invoke("packed")).rejects.toBe("bridge: answer 7 of packed never arrived");
    });
  });
});

describe("drag regions", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
    delete (globalThis as any).window;
  });

  it("starts a drag or toggles maximised from a marked region, never from its controls", async () => {
    const shell = fakeShell(() => ({ status: 200, text: "null" }));
    let handler: ((ev: any) => void) | null = null;
    const root = {
      addEventListener: (_: string, fn: any) => (handler = fn),
      removeEventListener: () => (handler = null),
    };
    const { installDragRegions } = await import("./index");
    const off = installDragRegions(root as any);
    const el = (region: boolean, control: boolean) => ({
      closest: (sel: string) => (sel === "[data-drag-region]" ? (region ? {} : null) : control ? {} : null),
    });
    const press = (target: unknown, detail = 1, button = 0) =>
      handler!({ button, detail, target, preventDefault() {} });
    press(el(true, false));
    press(el(true, false), 2);
    press(el(true, true));
    press(el(false, false));
    press(el(true, false), 1, 2);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.sent.map((s) => decodeURIComponent(s.url.slice("ipc://localhost/".length)))).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
    ]);
    off();
    expect(handler).toBeNull();
  });
});
