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
      "a large list of numeric records is the value JSON.parse reads from its text, numbers, nulls and order alike",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          // Texts as a writer may put them: steps up and down, long fractions, exponents, minus zero, nulls,
          // integers past 2^53, the smallest and largest doubles; every seventh record has a column of its own kind.
          const forms = ["-0", "null", "1e300", "5e-324", "1.7976931348623157e308", "9007199254740993", "1.5e3",
                         "25E-2", "0.1", "-12.50", "0.123456789012", "3"];
          const rows = [];
          for (let i = 0; i < 6000; i++) {
            const c = (4500 + ((i * 37) % 101) - ((i * 13) % 89)) / 4;
            rows.push('{"time":' + (1700000000 + i * 60) + ',"open":' + c + ',"high":' + (c + 0.75).toFixed(2) +
                      ',"low":-' + (i % 5) + '.' + (i % 7) + ',"close":' + forms[i % forms.length] +
                      ',"volume":' + (i % 7 === 0 ? forms[(i / 7) % forms.length] : String(100 + (i % 977))) + '}');
          }
          const text = "[" + rows.join(",") + "]";
          const want = JSON.parse(text);
          // The shell hands large answers to the page's bridge, which holds them in a Map until their ticket comes.
          let packed = false;
          const set = Map.prototype.set;
          Map.prototype.set = function (k, v) { if (v && typeof v.k === "string" && v.k) packed = true; return set.call(this, k, v); };
          const got = await window.__bridge.invoke("bench_echo", { text }).finally(() => { Map.prototype.set = set; });
          const same = (a, b) => Object.is(a, b) ||
            (a && b && typeof a === "object" && Object.keys(a).join() === Object.keys(b).join() &&
             Object.keys(a).every((k) => same(a[k], b[k])));
          const bad = got.length === want.length ? want.findIndex((w, i) => !same(got[i], w)) : -2;
          done({ bytes: text.length, packed, bad, at: bad >= 0 ? [rows[bad], got[bad]] : null });
        })().catch((e) => done({ error: String(e) }));`);
        assert(!r.error && r.bytes > 65536 && r.packed && r.bad === -1, JSON.stringify(r));
      },
    ],
    [
      "a large answer is taken as soon as it lands, without waiting for its call's answer",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          // Every call's own answer is held back 3 s in the page; a large answer must not wait for it.
          const real = window.fetch;
          window.fetch = (...a) => real(...a).then((res) => new Promise((ok) => setTimeout(() => ok(res), 3000)));
          const t0 = performance.now();
          try {
            const big = await window.__bridge.invoke("bench_sized", { k: 3, n: 20000 });
            const bigMs = performance.now() - t0;
            const small = await window.__bridge.invoke("bench_small");
            done({ whole: big.length === 20000 && big.every((x, i) => x.k === 3 && x.i === i), early: bigMs < 2500,
                   small, smallWaited: performance.now() - t0 - bigMs >= 2900 });
          } finally {
            window.fetch = real;
          }
        })().catch((e) => done({ error: String(e) }));`);
        assertEq(r, { whole: true, early: true, small: { ok: true, n: 1 }, smallWaited: true });
      },
    ],
    [
      "records the back end gives as values arrive packed as the value JSON.parse reads from their text",
      async (s) => {
        const r = await s.execAsync(`(async () => {
          let packed = false;
          const set = Map.prototype.set;
          Map.prototype.set = function (k, v) { if (v && typeof v.k === "string" && v.k) packed = true; return set.call(this, k, v); };
          const got = await window.__bridge.invoke("bench_table").finally(() => { Map.prototype.set = set; });
          const text = await window.__bridge.invoke("bench_table", { text: true });
          const want = JSON.parse(text);
          const same = (a, b) => Object.is(a, b) ||
            (a && b && typeof a === "object" && Object.keys(a).join() === Object.keys(b).join() &&
             Object.keys(a).every((k) => same(a[k], b[k])));
          const bad = got.length === want.length ? want.findIndex((w, i) => !same(got[i], w)) : -2;
          done({ n: want.length, packed, bad, at: bad >= 0 ? [want[bad], got[bad]] : null, minusZero: Object.is(got[0].odd, -0), nul: got[1].odd });
        })().catch((e) => done({ error: String(e) }));`);
        assertEq(r, { n: 6000, packed: true, bad: -1, at: null, minusZero: true, nul: null });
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
