// The real program under Xvfb, driven through WebKitGTK's WebDriver: the window, the embedded page under its
// policy, the command bridge (answers, rejections, argument errors), back-end events, the editor window, the
// plug-in grant, and a frame of another origin that must reach nothing.
import { readFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { assert, assertEq, launch, runCases } from "./lib/desktop.mjs";
import { bridgeScript } from "./lib/bridge-under-test.mjs";

const BRIDGE = bridgeScript();

async function inject(s) {
  await s.exec(BRIDGE);
  assert(await s.exec("return typeof window.__bridge?.invoke === 'function'"), "bridge library not injected");
}

/** Runs `invoke(cmd, args)` in the page; gives {ok, value} or {ok:false, error}. */
function invoke(s, cmd, args) {
  return s.execAsync(
    `window.__bridge.invoke(arguments[0], arguments[1] ?? undefined)
       .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`,
    cmd,
    args ?? null,
  );
}

function logText(s) {
  return existsSync(s.logFile) ? readFileSync(s.logFile, "utf8") : "";
}

// A loopback update service; `release.version` is what its manifest offers.
const release = { version: "0.1.20", requests: 0 };
const updates = createServer((req, res) => {
  release.requests++;
  if (req.url === "/updates/latest.json") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({
      version: release.version,
      notes: "fixes",
      pub_date: "2026-12-01T00:00:00Z",
      platforms: { "linux-x86_64": { url: `http://127.0.0.1:${updates.address().port}/tickvane`, signature: "bm90IGEgc2lnbmF0dXJl" } },
    }));
  } else if (req.url === "/tickvane") {
    res.writeHead(200);
    res.end("not a program");
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => updates.listen(0, "127.0.0.1", r));
updates.unref();

await runCases(
  "shell",
  async () => {
    const s = await launch({ env: { TICKVANE_ENDPOINT_UPDATER: `http://127.0.0.1:${updates.address().port}` } });
    await s.waitFor("return document.readyState === 'complete' && location.protocol === 'tickvane:'", "the page");
    await inject(s);
    s.main = await s.handle();
    return s;
  },
  [
    [
      "the window shows the embedded page at 1440 × 900 without decorations",
      async (s) => {
        assertEq(await s.title(), "tickvane", "title");
        assertEq(await s.url(), "tickvane://localhost/index.html", "url");
        assert(await s.exec("return !!document.getElementById('root')"), "no #root element");
        assert(await s.exec("return window.__bridge.hasBridge()"), "hasBridge() is false in the shell");
        assertEq(await s.exec("return window.__bridge.currentWindowLabel()"), "main", "label");
        const size = await invoke(s, "plugin:window|inner_size");
        assertEq(size, { ok: true, value: { width: 1440, height: 900 } }, "inner_size");
        assertEq(await invoke(s, "plugin:window|is_decorated"), { ok: true, value: false }, "is_decorated");
        const rect = await s.rect();
        assertEq([rect.width, rect.height], [1440, 900], "window rect");
        // Centred on the 1920 × 1080 screen.
        assertEq([rect.x, rect.y], [240, 90], "window position");
      },
    ],
    [
      "the window reports its resizes and keeps its minimum size",
      async (s) => {
        await s.exec(`
          window.__sizes = [];
          window.__bridge.currentWindow().onResized((p) => window.__sizes.push(p)).then(() => { window.__resizeReady = true; });`);
        await s.waitFor("return window.__resizeReady === true", "the resize listener");
        await s.setRect({ width: 1200, height: 800 });
        const sizes = await s.waitFor(
          "return window.__sizes.some((p) => p.width === 1200 && p.height === 800) ? window.__sizes : null",
          "a resize event of 1200 × 800",
        );
        assert(sizes.length >= 1, "no resize event");
        await s.setRect({ width: 800, height: 600 });
        await new Promise((r) => setTimeout(r, 300));
        const small = await s.rect();
        assert(small.width >= 1100 && small.height >= 700, `shrunk below the minimum: ${small.width} × ${small.height}`);
        await s.setRect({ width: 1440, height: 900 });
      },
    ],
    [
      "the start line is the first line of the log file",
      async (s) => {
        const first = logText(s).split("\n")[0];
        assert(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib\]\[INFO\] tickvane 0\.1\.20 started$/.test(first), `first line: ${first}`);
      },
    ],
    [
      "the page runs under the content-security policy",
      async (s) => {
        const ran = await s.execAsync(`
          const el = document.createElement("script");
          el.textContent = "window.__inlineRan = true";
          document.head.appendChild(el);
          setTimeout(() => done(window.__inlineRan === true), 100);`);
        assertEq(ran, false, "an inline script without its digest ran");
        // Scripts and frames of other origins are refused before any request is made.
        const violations = await s.execAsync(`
          const seen = [];
          document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective + " " + new URL(e.blockedURI).host));
          const sc = document.createElement("script");
          sc.src = "https://blocked.invalid/x.js";
          document.head.appendChild(sc);
          const fr = document.createElement("iframe");
          fr.src = "https://blocked.invalid/frame.html";
          document.body.appendChild(fr);
          setTimeout(() => { fr.remove(); done(seen.sort()); }, 300);`);
        assertEq(violations, ["frame-src blocked.invalid", "script-src-elem blocked.invalid"], "violations");
        // A file (as a native drop would open it) never replaces the page.
        await s.exec("location.href = 'file:///etc/hostname'");
        await new Promise((r) => setTimeout(r, 300));
        assertEq(await s.url(), "tickvane://localhost/index.html", "url after a file navigation");
      },
    ],
    [
      "invoke answers a command's JSON value",
      async (s) => {
        const r = await invoke(s, "data_keys_present", {});
        assert(r.ok, `rejected: ${r.error}`);
        assertEq(typeof r.value, "object", "answer type");
        for (const v of Object.values(r.value)) assertEq(typeof v, "boolean", "flag type");
      },
    ],
    [
      "an unknown command is rejected with its message",
      async (s) => {
        assertEq(await invoke(s, "nope", {}), { ok: false, error: "Command nope not found" });
      },
    ],
    [
      "a missing argument is rejected before the command runs",
      async (s) => {
        const r = await invoke(s, "log_event", { message: "x" });
        assert(!r.ok && r.error.startsWith("invalid args `level` for command `log_event`"), `got ${JSON.stringify(r)}`);
      },
    ],
    [
      "an argument nested far too deep gets an error answer and the program keeps answering",
      async (s) => {
        // Sent as raw text: the page's own JSON writer would not nest this deep.
        const raw = (cmd, body) =>
          s.execAsync(
            `const b = window.__TICKVANE__;
             fetch(b.ipc + encodeURIComponent(arguments[0]), { method: "POST", body: arguments[1],
               headers: { "Content-Type": "application/json", "X-Tickvane-Key": b.key } })
               .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ status: 0, text: String(e) }));`,
            cmd,
            body,
          );
        const deep = (n) => "[".repeat(n) + "]".repeat(n);
        const depth = "invalid JSON: nested deeper than 512 levels";
        for (const cmd of ["load_history", "load_forecast"]) {
          const key = cmd === "load_history" ? "symbol" : "candles";
          const r = await raw(cmd, `{"${key}":${deep(100000)}}`);
          assertEq(r, { status: 400, text: `invalid args \`${key}\` for command \`${cmd}\`: ${depth}` }, cmd);
        }
        assertEq(await raw("plugin:event|emit", `{"event":"x","payload":${deep(1025)}}`), { status: 400, text: `invalid args for command \`emit\`: ${depth}` }, "emit");
        const r = await invoke(s, "data_keys_present", {});
        assert(r.ok, `the program still answers: ${r.error}`);
      },
    ],
    [
      "a plug-in argument of the wrong type is refused with the reader's message",
      async (s) => {
        assertEq(await invoke(s, "plugin:window|inner_size", { label: 5 }), {
          ok: false,
          error: "invalid args `label` for command `inner_size`: invalid type: integer `5`, expected a string",
        });
      },
    ],
    [
      "a back-end event reaches the listening page in order",
      async (s) => {
        const got = await s.execAsync(`
          const seen = [];
          window.__bridge.listen("log://log", (p) => { if (p.message.includes("e2e-order-")) seen.push(p.message); })
            .then(async (off) => {
              for (let i = 0; i < 5; i++)
                await window.__bridge.invoke("log_event", { level: "warn", message: "e2e-order-" + i });
              const t0 = Date.now();
              (function wait() {
                if (seen.length >= 5 || Date.now() - t0 > 5000) { off(); done(seen); } else setTimeout(wait, 20);
              })();
            }, (e) => done("listen failed: " + e));`);
        assert(Array.isArray(got), String(got));
        assertEq(got.length, 5, "events");
        got.forEach((m, i) => assert(m.includes(`[webview][WARN] e2e-order-${i}`), `event ${i}: ${m}`));
      },
    ],
    [
      "a burst of events reaches the page whole: every one once, each payload intact, sent ones in order",
      async (s) => {
        const got = await s.execAsync(`
          const N = 400, text = (i) => 'q"\\\\ </script> \\u2028\\u2029 \\u0001 ✓ 🚀 ' + "x".repeat(i % 50) + i;
          const seen = [];
          window.__bridge.listen("e2e:burst", (p) => seen.push(p))
            .then(async (off) => {
              // Sent without waiting, while the page keeps its main thread busy for a while.
              const sent = [];
              for (let i = 0; i < N; i++) sent.push(window.__bridge.emit("e2e:burst", { i, text: text(i), nested: { a: [i, null, true] } }));
              const t = performance.now();
              while (performance.now() - t < 300) {}
              await Promise.all(sent);
              // Then one at a time: these arrive in the order sent.
              for (let i = N; i < N + 20; i++) await window.__bridge.emit("e2e:burst", { i, text: text(i), nested: { a: [i, null, true] } });
              const t0 = Date.now();
              (function wait() {
                if (seen.length >= N + 20 || Date.now() - t0 > 10000) { setTimeout(() => { off(); done({ seen, want: Array.from({ length: N + 20 }, (_, i) => text(i)) }); }, 200); }
                else setTimeout(wait, 20);
              })();
            }, (e) => done("listen failed: " + e));`);
        assert(typeof got === "object" && Array.isArray(got.seen), String(got));
        const N = 400;
        assertEq(got.seen.length, N + 20, "events");
        const byI = new Map();
        for (const p of got.seen) byI.set(p.i, (byI.get(p.i) ?? 0) + 1);
        for (let i = 0; i < N + 20; i++) assertEq(byI.get(i), 1, `event ${i}`);
        for (const p of got.seen) {
          assertEq(p.text, got.want[p.i], `payload ${p.i}`);
          assertEq(p.nested, { a: [p.i, null, true] }, `nested ${p.i}`);
        }
        assertEq(got.seen.slice(N).map((p) => p.i), Array.from({ length: 20 }, (_, k) => N + k), "the ones sent one at a time");
      },
    ],
    [
      "a refused plug-in command gets a permission error",
      async (s) => {
        for (const cmd of ["plugin:dialog|message", "plugin:log|log", "plugin:window|set_size"]) {
          const r = await invoke(s, cmd, {});
          assert(!r.ok && r.error === `${cmd} not allowed on window \`main\``, `${cmd}: ${JSON.stringify(r)}`);
        }
        const tray = await invoke(s, "plugin:tray|new", {});
        assertEq(tray, { ok: false, error: "plugin:tray|new is not supported on this platform" });
        assertEq(await invoke(s, "plugin:app|version", {}), { ok: true, value: "0.1.20" });
      },
    ],
    [
      "the editor window opens with its query string and talks to the main window",
      async (s) => {
        await s.exec(`
          localStorage.setItem("tickvane.e2e-shared", "from main");
          window.__editorEvents = [];
          window.__bridge.listen("editor:ready", (p) => window.__editorEvents.push(p));`);
        await s.waitFor("return true", "listener");
        const r = await s.execAsync(`
          window.__bridge.createWindow({ label: "indicator-editor", url: "index.html?view=editor", title: "Indicator editor", width: 900, height: 700 })
            .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`);
        assert(r.ok, `create failed: ${r.error}`);
        const again = await invoke(s, "plugin:webview|create_webview_window", { options: { label: "indicator-editor", url: "index.html" } });
        assert(!again.ok && again.error.includes("already exists"), `second editor: ${JSON.stringify(again)}`);
        const foreign = await invoke(s, "plugin:webview|create_webview_window", { options: { label: "indicator-editor-2", url: "https://example.com/" } });
        assert(!foreign.ok, "a window of another label or site opened");
        let handles = [];
        for (let i = 0; i < 100 && handles.length < 2; i++) {
          handles = await s.handles();
          if (handles.length < 2) await new Promise((r) => setTimeout(r, 100));
        }
        assertEq(handles.length, 2, "window handles");
        const editor = handles.find((h) => h !== s.main);
        await s.switchTo(editor);
        try {
          await s.waitFor("return document.readyState === 'complete'", "the editor page");
          const where = await s.exec("return [location.href, location.search, window.__TICKVANE__ ? window.__TICKVANE__.label : null]");
          assertEq(where, ["tickvane://localhost/index.html?view=editor", "?view=editor", "indicator-editor"], "editor page");
          assertEq(await s.exec("return localStorage.getItem('tickvane.e2e-shared')"), "from main", "shared local storage");
          await inject(s);
          const answer = await invoke(s, "data_keys_present", {});
          assert(answer.ok, `editor invoke: ${answer.error}`);
          const sent = await s.execAsync(`window.__bridge.emit("editor:ready", { from: "editor" }).then(() => done(true), (e) => done(String(e)));`);
          assertEq(sent, true, "emit");
          const dlg = await invoke(s, "plugin:dialog|confirm", {});
          assert(!dlg.ok && dlg.error.includes("not allowed on window `indicator-editor`"), `editor dialog: ${JSON.stringify(dlg)}`);
          // On a close request the editor says goodbye, then its window closes.
          const armed = await s.execAsync(`
            window.__bridge.currentWindow().onCloseRequested(() => window.__bridge.emit("editor:closing", { id: 7 }))
              .then(() => done(true), (e) => done(String(e)));`);
          assertEq(armed, true, "close listener");
        } finally {
          await s.switchTo(s.main);
        }
        // The editor page announces itself on load too; the test's own event must arrive exactly once.
        const events = await s.waitFor(
          "return window.__editorEvents.some((p) => p && p.from === 'editor') ? window.__editorEvents : null",
          "editor:ready in main",
        );
        assertEq(events.filter((p) => p && p.from === "editor"), [{ from: "editor" }], "editor event");
        const closing = await s.execAsync(`
          window.__bridge.listen("editor:closing", (p) => { if (p && p.id === 7) done(p); })
            .then(() => window.__bridge.getWindow("indicator-editor").close());`);
        assertEq(closing, { id: 7 }, "editor:closing");
        for (let i = 0; i < 100 && (await s.handles()).length > 1; i++) await new Promise((r) => setTimeout(r, 100));
        assertEq((await s.handles()).length, 1, "windows after the editor closed");
        const gone = await invoke(s, "plugin:window|destroy", { label: "indicator-editor" });
        assertEq(gone, { ok: false, error: "window not found" }, "destroying a closed window");
        assertEq(await s.title(), "tickvane", "the main window is still there");
      },
    ],
    [
      "a frame of another origin reaches no command",
      async (s) => {
        const key = await s.exec("return window.__TICKVANE__.key");
        await s.execAsync(`
          window.__frameEvents = [];
          window.__bridge.listen("log://log", (p) => { if (p.message.includes("e2e-frame-")) window.__frameEvents.push(p.message); })
            .then(() => {
              const f = document.createElement("iframe");
              f.setAttribute("sandbox", "allow-scripts");
              f.srcdoc = "<p>widget</p>";
              f.onload = () => done(true);
              setTimeout(() => done(false), 5000);
              document.body.appendChild(f);
            });`);
        await s.frame(0);
        let seen;
        try {
          seen = await s.execAsync(
            `const key = arguments[0];
             const out = { origin: String(window.origin) };
             out.injected = typeof window.__TICKVANE__;
             try { out.parent = typeof window.parent.__TICKVANE__; } catch (e) { out.parent = "blocked"; }
             const call = (headers) => fetch("ipc://localhost/log_event", { method: "POST", headers,
                 body: JSON.stringify({ level: "warn", message: "e2e-frame-" + Object.keys(headers).length }) })
               .then((r) => "status " + r.status, () => "rejected");
             Promise.all([call({}), call({ "X-Tickvane-Key": key })]).then(([a, b]) => {
               out.withoutKey = a; out.withKey = b; done(out);
             });`,
            key,
          );
        } finally {
          await s.parentFrame();
        }
        assertEq(seen.origin, "null", "frame origin");
        assertEq(seen.injected, "undefined", "bridge object in the frame");
        assertEq(seen.parent, "blocked", "parent's bridge object");
        assert(seen.withoutKey !== "status 200" && seen.withKey !== "status 200", `frame calls: ${JSON.stringify(seen)}`);
        // Nothing ran: no log line, no event.
        await new Promise((r) => setTimeout(r, 300));
        assertEq(await s.exec("return window.__frameEvents"), [], "events from the frame's calls");
        assert(!logText(s).includes("e2e-frame-"), "a frame's call reached the log");
      },
    ],
    [
      "the updater offers only a newer release and installs nothing unverified",
      async (s) => {
        const check = () =>
          s.execAsync(`window.__bridge.checkUpdate().then(
              (u) => u ? u.download().then(() => done({ version: u.version, current: u.currentVersion, downloaded: true }),
                                           (e) => done({ version: u.version, current: u.currentVersion, error: String(e) }))
                       : done(null),
              (e) => done({ checkError: String(e) }));`);
        release.version = "0.1.20";
        assertEq(await check(), null, "same version");
        release.version = "0.1.3";
        assertEq(await check(), null, "older version");
        release.version = "0.1.21";
        const r = await check();
        assert(r && r.version === "0.1.21" && r.current === "0.1.20", `newer: ${JSON.stringify(r)}`);
        assert(r.error && !r.downloaded, `an unverified download was accepted: ${JSON.stringify(r)}`);
        assert(release.requests >= 3, "the update service was not asked");
      },
    ],
    [
      "a call without the key or from a foreign origin is refused",
      async (s) => {
        const r = await s.execAsync(`
          fetch("ipc://localhost/data_keys_present", { method: "POST", body: "{}" })
            .then((x) => done("status " + x.status), () => done("rejected"));`);
        assert(r !== "status 200", `keyless call: ${r}`);
      },
    ],
  ],
);
