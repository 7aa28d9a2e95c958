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

// The globals these tests stand in for: the shell's window and the engine's WebAssembly.
const stage = globalThis as unknown as { window?: { __TICKVANE__?: InjectedBridge }; WebAssembly?: typeof WebAssembly };

/** What the bridge hands fetch: a JSON body and plain string headers. */
type Posted = { body: string; headers: Record<string, string> };
const fakeFetch = (f: (url: unknown, init: Posted) => Promise<Response>) => vi.fn(f) as unknown as typeof fetch;

function fakeShell(answer: (cmd: string, body: unknown) => { status: number; text: string }) {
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
  stage.window = { __TICKVANE__: bridge };
  globalThis.fetch = fakeFetch(async (url, init) => {
    const body = JSON.parse(init.body);
    sent.push({ url: String(url), body, key: init.headers["X-Tickvane-Key"] ?? null });
    const cmd = decodeURIComponent(String(url).slice("ipc://localhost/".length));
    const { status, text } = answer(cmd, body);
    return new Response(text, { status });
  });
  return { bridge, sent, listeners };
}

describe("bridge outside the shell", () => {
  it("has no bridge and rejects every call without sending", async () => {
    delete stage.window;
    const f = vi.fn();
    globalThis.fetch = f as unknown as typeof fetch;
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
    delete stage.window;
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

    it("rebuilds bars (their own builder) as JSON.parse reads them, minus zero and null kept", () => {
      const keys = ["time", "open", "high", "low", "close", "volume"];
      const text =
        '[{"time":1700000000,"open":4501.25,"high":4502,"low":-0,"close":null,"volume":12},' +
        '{"time":1700000060,"open":0.1,"high":1e300,"low":-12.5,"close":4500.75,"volume":0}]';
      const data = b64([
        ...varint(2),
        ...steps(0, [1700000000, 1700000060]),
        ...steps(2, [450125, 10]),
        ...raw([4502, 1e300]),
        ...raw([-0, -12.5]),
        ...raw([NaN, 4500.75]),
        ...steps(0, [12, 0]),
      ]);
      const got = unpackRecords(keys, data);
      expect(got).toEqual(JSON.parse(text));
      expect(got.map((r) => Object.keys(r))).toEqual([keys, keys]);
      expect(Object.is(got[0].low, -0)).toBe(true);
      expect(got[0].close).toBeNull();
      // The same keys in another order are not bars.
      const swapped = ["open", "time", "high", "low", "close", "volume"];
      expect(Object.keys(unpackRecords(swapped, data)[0])).toEqual(swapped);
    });

    it("decodes the same values with and without WebAssembly, long steps and column ends included", () => {
      // Decimals n / 10^k written as text, so JSON.parse is the judge; steps up to the shell's 2^51 bound.
      const rows = 3000;
      let seed = 7;
      const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
      const dec = (n: number, k: number) => {
        const s = String(Math.abs(n)).padStart(k + 1, "0");
        return (n < 0 ? "-" : "") + (k ? s.slice(0, -k) + "." + s.slice(-k) : s);
      };
      const time = Array.from({ length: rows }, (_, i) => 1_700_000_000 + i * 60 + (i % 97 === 0 ? 86_400 * i : 0));
      let px = 450_000;
      const price = time.map(() => (px += Math.round((rnd() - 0.5) * (rnd() < 0.05 ? 2e7 : 400))));
      const edge = time.map((_, i) => (i % 2 ? 1 : -1) * (2 ** 51 - (i % 3)));
      const odd = [-0, NaN, 1e300, 5e-324, 0.1, -12.5];
      const rawCol = time.map((_, i) => odd[i % odd.length]);
      // Quarter ticks sent in ticks (mode 16 + 2, factor 25), as the shell sends long columns of whole ticks.
      const ticks = price.map((n) => n * 25);
      const factored = [18, ...varint(25), ...ticks.flatMap((n, i) => varint(zigzag((n - (i ? ticks[i - 1] : 0)) / 25)))];
      const keys = ["t", "p", "e", "r", "q"];
      const data = b64([...varint(rows), ...steps(0, time), ...steps(2, price), ...steps(9, edge), ...raw(rawCol), ...factored]);
      const text = "[" + time.map((t, i) =>
        `{"t":${t},"p":${dec(price[i], 2)},"e":${dec(edge[i], 9)},"r":${Number.isNaN(rawCol[i]) ? "null" : Object.is(rawCol[i], -0) ? "-0" : rawCol[i]},"q":${dec(ticks[i], 2)}}`).join(",") + "]";
      const want = JSON.parse(text);
      const realWasm = globalThis.WebAssembly;
      // Engines with Uint8Array.prototype.setFromBase64 write the bytes straight into the decoder's memory; this
      // Node has none, so a plain one stands in.
      const proto = Uint8Array.prototype as unknown as { setFromBase64?: unknown };
      function setFromBase64(this: Uint8Array, text: string) {
        const bin = atob(text);
        const n = Math.min(bin.length, this.length);
        for (let i = 0; i < n; i++) this[i] = bin.charCodeAt(i);
        return { read: n === bin.length ? text.length : 0, written: n };
      }
      const both = (k: string[], d: string) => {
        const withWasm = unpackRecords(k, d);
        const had = Object.getOwnPropertyDescriptor(Uint8Array.prototype, "setFromBase64");
        let direct;
        try {
          proto.setFromBase64 = setFromBase64;
          direct = unpackRecords(k, d);
        } finally {
          if (had) Object.defineProperty(Uint8Array.prototype, "setFromBase64", had);
          else delete proto.setFromBase64;
        }
        try {
          stage.WebAssembly = undefined;
          return [withWasm, direct, unpackRecords(k, d)];
        } finally {
          stage.WebAssembly = realWasm;
        }
      };
      for (const got of both(keys, data)) {
        expect(got).toHaveLength(rows);
        got.forEach((r, i) => {
          expect(Object.keys(r)).toEqual(keys);
          for (const k of keys) expect(Object.is(r[k], want[i][k]), `${k} of row ${i}: ${r[k]} vs ${want[i][k]}`).toBe(true);
        });
      }
      // A column cut short (never sent by the shell) reads the same either way.
      const [cutWasm, cutDirect, cutScript] = both(["a", "b"], b64([...varint(2), ...steps(0, [1, 2]), 0, 0x80]));
      expect(cutWasm).toEqual(cutScript);
      expect(cutDirect).toEqual(cutScript);
      expect(cutScript).toEqual([{ a: 1, b: 0 }, { a: 2, b: null }]);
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
      globalThis.fetch = fakeFetch(async (url) => {
        const ticket = String(url).endsWith("packed") ? "7" : "8";
        return new Response(ticket, { status: 200, headers: { "Content-Type": "application/x-tickvane-bulk" } });
      });
      await expect(invoke("packed")).resolves.toEqual([{ time: 1, close: 2 }, { time: 3, close: 4 }]);
      await expect(invoke("text")).resolves.toEqual([{ a: "x" }]);
      await expect(invoke("packed")).rejects.toBe("bridge: answer 7 of packed never arrived");
    });

    it("takes a bulk answer as soon as it lands, before its call's answer, and names each call", async () => {
      const held = new Map<string, { d: string; k: string }>();
      const waiting = new Map<string, (ticket: string) => void>();
      shell.bridge._take = (id) => {
        const v = held.get(id);
        held.delete(id);
        return v;
      };
      shell.bridge._await = (call, fn) => {
        waiting.set(call, fn);
        return () => waiting.delete(call);
      };
      // The shell's side: the data lands under a ticket of its own, naming the call; the call's answer never
      // comes for "stalled", a plain answer for "small", a rejection for "bad".
      const names: (string | undefined)[] = [];
      let ticket = 40;
      globalThis.fetch = fakeFetch((url, init) => {
        const call = init.headers["X-Tickvane-Call"];
        names.push(call);
        const cmd = String(url).slice("ipc://localhost/".length);
        if (cmd === "small") return Promise.resolve(new Response('{"a":1}', { status: 200 }));
        if (cmd === "bad") return Promise.resolve(new Response("no such symbol", { status: 400 }));
        if (cmd === "gone") return Promise.reject(new TypeError("Load failed"));
        const t = String(++ticket);
        held.set(t, { d: b64([...varint(2), ...steps(0, [5, -6])]), k: '["n"]' });
        queueMicrotask(() => {
          const w = waiting.get(call);
          waiting.delete(call);
          w?.(t);
        });
        return new Promise<Response>(() => {});
      });
      await expect(invoke("stalled")).resolves.toEqual([{ n: 5 }, { n: -6 }]);
      await expect(invoke("small")).resolves.toEqual({ a: 1 });
      await expect(invoke("bad")).rejects.toBe("no such symbol");
      await expect(invoke("gone")).rejects.toBe("bridge unreachable: TypeError: Load failed");
      expect(new Set(names).size).toBe(4);
      expect(names.every((n) => /^[0-9]{1,16}$/.test(n ?? ""))).toBe(true);
      // A reloaded page names its calls afresh, so an answer still landing for the page before is never taken
      // for one of its own calls.
      vi.resetModules();
      const reloaded = await import("./index");
      await expect(reloaded.invoke("small")).resolves.toEqual({ a: 1 });
      expect(names.slice(0, 4)).not.toContain(names[4]);
      // Nobody waits any more once each call is answered.
      expect(waiting.size).toBe(0);
      expect(held.size).toBe(0);
    });
  });
});

describe("drag regions", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
    delete stage.window;
  });

  it("starts a drag or toggles maximised from a marked region, never from its controls", async () => {
    const shell = fakeShell(() => ({ status: 200, text: "null" }));
    type Press = { button: number; detail: number; target: unknown; preventDefault(): void };
    let handler: ((ev: Press) => void) | null = null;
    const root = {
      addEventListener: (_: string, fn: (ev: Press) => void) => (handler = fn),
      removeEventListener: () => (handler = null),
    };
    const { installDragRegions } = await import("./index");
    const off = installDragRegions(root as unknown as Document);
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
