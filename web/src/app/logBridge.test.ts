import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "./settings";
import { describeValue, forwardLog, installLogBridge, LOG_LIMIT, redactSecrets, uncaughtText } from "./logBridge";

type Call = { cmd: string; args: Record<string, unknown>; settle: (ok: boolean) => void };

function harness(opts: { desktop?: boolean; send?: (c: Call) => Promise<unknown> } = {}) {
  const calls: Call[] = [];
  const printed: unknown[][] = [];
  const con = { error: (...a: unknown[]) => void printed.push(a), warn: (...a: unknown[]) => void printed.push(a) };
  const listeners = new Map<string, (ev: never) => void>();
  const target = {
    addEventListener: (t: string, fn: (ev: never) => void) => void listeners.set(t, fn),
    removeEventListener: (t: string) => void listeners.delete(t),
  };
  const send = (cmd: string, args: Record<string, unknown>) => {
    let settle!: (ok: boolean) => void;
    const p = new Promise<unknown>((res, rej) => (settle = (ok) => (ok ? res(null) : rej("log_event failed"))));
    const c = { cmd, args, settle };
    calls.push(c);
    return opts.send ? opts.send(c) : p;
  };
  remove = installLogBridge({ console: con, target, deps: { desktop: opts.desktop ?? true, send } });
  return { calls, printed, con, fire: (t: string, ev: unknown) => listeners.get(t)!(ev as never) };
}

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
});
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("describeValue", () => {
  const e = new TypeError("bad thing");
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each<[string, unknown, string]>([
    ["a string is itself", "plain", "plain"],
    ["a number is its JSON", 42, "42"],
    ["an object is its JSON", { a: [1, null] }, '{"a":[1,null]}'],
    ["null", null, "null"],
    ["undefined has no JSON: its string form", undefined, "undefined"],
    ["a circular object: its string form", circular, "[object Object]"],
    ["a big integer: its string form", 12n, "12"],
  ])("%s", (_w, v, out) => expect(describeValue(v)).toBe(out));

  it("an error gives its name, message and stack", () => {
    expect(describeValue(e)).toBe(`TypeError: bad thing\n${e.stack}`);
    const bare = new Error("x");
    bare.stack = undefined;
    expect(describeValue(bare)).toBe("Error: x");
  });
});

describe("log bridge", () => {
  it("console errors and warnings print first, then go to the log at their level; plain output stays out", async () => {
    const { calls, printed, con } = harness();
    con.error("load_history fell back:", new Error("boom"), 3);
    expect(printed).toHaveLength(1);
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe("log_event");
    expect(calls[0].args.level).toBe("error");
    expect(String(calls[0].args.message)).toMatch(/^load_history fell back: Error: boom\n[\s\S]* 3$/);
    calls[0].settle(true);
    await tick();
    con.warn("careful");
    expect(calls[1].args).toEqual({ level: "warn", message: "careful" });
  });

  it("a 10,000-character line is cut to 4,000", () => {
    const { calls, con } = harness();
    con.error("x".repeat(10_000));
    expect(String(calls[0].args.message)).toHaveLength(LOG_LIMIT);
  });

  it("two errors in one tick send only the first; the next goes once the first settles", async () => {
    const { calls, con } = harness();
    con.error("one");
    con.error("two");
    expect(calls.map((c) => c.args.message)).toEqual(["one"]);
    calls[0].settle(true);
    await tick();
    con.error("three");
    expect(calls.map((c) => c.args.message)).toEqual(["one", "three"]);
  });

  it("a failing log_event is not logged again and clears the in-flight mark", async () => {
    const { calls, printed, con } = harness();
    con.error("one");
    calls[0].settle(false);
    await tick();
    expect(calls).toHaveLength(1);
    expect(printed).toHaveLength(1);
    con.error("two");
    expect(calls).toHaveLength(2);
  });

  it("a send that throws at once does not loop either", () => {
    const { calls, con } = harness({
      send: () => {
        throw new Error("bridge gone");
      },
    });
    con.error("one");
    con.error("two");
    expect(calls).toHaveLength(2);
  });

  it("uncaught errors and unhandled rejections", () => {
    const { calls, fire } = harness({ send: () => Promise.resolve(null) });
    const err = new Error("nope");
    expect(uncaughtText({ message: "Uncaught Error: nope", filename: "app.js", lineno: 3, colno: 9, error: err })).toBe(
      `uncaught: Uncaught Error: nope @ app.js:3:9\n${err.stack}`,
    );
    expect(uncaughtText({ message: "Script error." })).toBe("uncaught: Script error.");
    fire("error", { message: "m" });
    expect(calls[0].args).toEqual({ level: "error", message: "uncaught: m" });
    remove?.();
    const h = harness({ send: () => Promise.resolve(null) });
    h.fire("unhandledrejection", { reason: { code: 7 } });
    expect(h.calls[0].args).toEqual({ level: "error", message: 'unhandledrejection: {"code":7}' });
  });

  it("preview mode sends nothing", () => {
    const { calls, printed, con } = harness({ desktop: false });
    con.error("x");
    forwardLog("warn", "y");
    expect(calls).toHaveLength(0);
    expect(printed).toHaveLength(1);
  });

  it("the settings record or command arguments logged by mistake reach the file without their keys", () => {
    const { calls, con } = harness();
    const record = { ...DEFAULT_SETTINGS, polygonKey: "pk_SECRET123", databentoKey: "db-ABCDEFGHIJKLMNOP", llmKey: "sk-live-999" };
    con.error("settings now", record);
    const sent = String(calls[0].args.message);
    for (const secret of ["pk_SECRET123", "ABCDEFGHIJKLMNOP", "sk-live-999"]) expect(sent).not.toContain(secret);
    expect(sent).toContain('"polygonKey":"[redacted]"');
    expect(sent).toContain('"paperBalance":"100000"');
  });
});

describe("redactSecrets", () => {
  it.each<[string, string]>([
    ['set_alpaca_creds {"key":"AKXYZ","secret":"s3cr3t","paper":true}', 'set_alpaca_creds {"key":"[redacted]","secret":"[redacted]","paper":true}'],
    ["GET /v2/aggs?apiKey=abc123&limit=1", "GET /v2/aggs?apiKey=[redacted]&limit=1"],
    ["Authorization: Bearer abc.def-ghi", "Authorization: [redacted] [redacted]"],
    ["header Bearer abc.def", "header Bearer [redacted]"],
    ["{ polygonKey: 'pk_1', tf: 5 }", "{ polygonKey: '[redacted]', tf: 5 }"],
    ["stray db-AbCdEf123456789 in text", "stray [redacted] in text"],
    ['{"llmKey":"","polygonKey":""}', '{"llmKey":"","polygonKey":""}'],
    ["load_history fell back to synthetic: error sending request", "load_history fell back to synthetic: error sending request"],
    ['{"keys":{"a":1}}', '{"keys":{"a":1}}'],
  ])("%s", (input, out) => expect(redactSecrets(input)).toBe(out));
});
