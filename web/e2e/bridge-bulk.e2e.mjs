// Large answers through the real shell's bridge arrive whole, in order and unmixed with other answers, small
// answers are unchanged, and an error answer stays an error. Drives the bridge measurement program (the shell
// with two test commands) through WebKitWebDriver.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { bridgeScript } from "./lib/bridge-under-test.mjs";
import { assert, assertEq, launch, programPath, runCases } from "./lib/desktop.mjs";

const bin = join(programPath(), "..", "tickvane-bridge-bench");
if (!existsSync(bin)) throw new Error(`${bin} is not built`);
process.env.TICKVANE_BIN = bin;

await runCases(
  "bridge-bulk",
  async () => {
    const s = await launch();
    await s.waitFor("return document.readyState === 'complete' && !!window.__TICKVANE__", "the page");
    await s.exec(bridgeScript());
    await s.setScriptTimeout(120_000);
    return s;
  },
  [
    [
      "a 5 MB answer is the same value as the file it was made from",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          const v = await window.__bridge.invoke("bench_large");
          const f = await (await fetch("/bench/large.json")).json();
          done({ same: JSON.stringify(v) === JSON.stringify(f), n: v.length });
        })().catch((e) => done({ error: String(e) }));`);
        assert(!r.error && r.same && r.n > 10000, JSON.stringify(r));
      },
    ],
    [
      "eight large answers at once each arrive whole and carry only their own records",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          const sizes = [40000, 1, 30000, 5000, 45000, 2, 20000, 10000];
          const got = await Promise.all(sizes.map((n, k) => window.__bridge.invoke("bench_sized", { k, n })));
          done(got.map((v, k) => v.length === sizes[k] && v.every((x, i) => x.k === k && x.i === i && x.s === "\\u00e9\\u4e2d")));
        })().catch((e) => done({ error: String(e) }));`);
        assertEq(r, [true, true, true, true, true, true, true, true]);
      },
    ],
    [
      "small answers and rejections are unchanged",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          const small = await window.__bridge.invoke("bench_small");
          const err = await window.__bridge.invoke("nope").then(() => "answered", (e) => String(e));
          done({ small, err });
        })().catch((e) => done({ error: String(e) }));`);
        assertEq(r, { small: { ok: true, n: 1 }, err: "Command nope not found" });
      },
    ],
  ],
);
