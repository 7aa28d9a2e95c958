// The Desk as a user walks it, in both engines: the AI-off card and the desk bar, the advanced strip, each tab of
// the model dialog, the analysis laid out and a chat exchange. In the real program the back end talks to loopback
// fakes (an Ollama-style chat server found through TICKVANE_LLM_URL, a second chat server entered by hand, the
// model hub and the llama.cpp release downloads): the hub's models are listed, an Ollama pull goes out under the
// hub reference, an install without a built-in digest is refused readably, and a key typed for one server is
// never sent to the next one chosen.
// Run from web/: node e2e/run.mjs desk
import { assert, assertEq, suite } from "./lib/driver.mjs";
import { startReleases, startHub } from "./fakes/hub.mjs";
import { startChatServer, startOllama, turns } from "./fakes/llm.mjs";

const KEY = "sk-first-provider-0123456789";
// Outside text carrying markup: it must show as text.
const MARKUP = `<img src="x" id="injected">`;

/** Each analysis role answers with its own line, so the layout can be read back. */
function desk(body) {
  const msgs = body.messages ?? [];
  const system = msgs.find((m) => m.role === "system")?.content ?? "";
  const last = [...msgs].reverse().find((m) => m.role === "user")?.content ?? "";
  if (system.startsWith("You are the tickvane desk agent")) return `  Fake desk reply to: ${last}\nsecond line ${MARKUP}  `;
  return `fake take #${desk.n = (desk.n ?? 0) + 1}`;
}

const listing = [
  {
    id: "Qwen/Qwen2.5-1.5B-Instruct-GGUF", downloads: 52_000, likes: 310, tags: ["gguf", "text-generation"],
    siblings: [{ rfilename: "qwen2.5-1.5b-instruct-q4_k_m.gguf" }, { rfilename: "qwen2.5-1.5b-instruct-q8_0.gguf" }],
  },
];
const search = [
  { id: "Qwen/Qwen2.5-7B-Instruct-GGUF", downloads: 1_234_567, likes: 890, tags: ["gguf", "text-generation"] },
  { id: "Qwen/Qwen2.5-7B-Instruct", downloads: 2_000_000, likes: 1500, tags: ["text-generation", "safetensors"] },
];

const choose = (d, css, value) =>
  d.eval((c, v) => {
    const s = document.querySelector(c);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, v);
    s.dispatchEvent(new Event("change", { bubbles: true }));
    return s.value;
  }, css, value);
const tab = (label) => ({ css: ".mm-tabs .tab", text: label });
const dialogOpen = () => Boolean(document.querySelector("dialog.model-manager")?.open);
const bodyText = (d) => d.eval(() => document.querySelector(".mm-body")?.textContent ?? "");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function openDialog(d) {
  if (!(await d.eval(dialogOpen))) await d.click(".desk-model-btn");
  await d.waitFor(dialogOpen, "the model dialog");
}

async function closeDialog(d) {
  await d.press("Escape");
  await d.waitFor(() => !document.querySelector("dialog.model-manager")?.open, "the dialog closed");
}

async function ask(d, text) {
  const replies = () => d.count(".desk-msg.from-agent:not(.waiting)");
  const before = await replies();
  await d.fill(".desk-input textarea", text);
  await d.press("Enter");
  for (let i = 0; i < 600; i++) {
    if ((await replies()) > before && (await d.count(".desk-msg.waiting")) === 0) return;
    await sleep(100);
  }
  throw new Error(`no reply to "${text}"`);
}

await suite("desk", {
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    const [ollama, other, hub, releases] = await Promise.all([
      startOllama({ reply: desk, models: ["hermes3", "qwen2.5:7b"] }),
      startChatServer({ reply: desk, models: ["other-model"] }),
      startHub({ listing, search }),
      startReleases("an archive no digest was published for"),
    ]);
    return {
      ollama, other, hub, releases,
      env: {
        TICKVANE_LLM_URL: ollama.chatUrl,
        TICKVANE_ENDPOINT_HF_HUB: hub.base,
        TICKVANE_ENDPOINT_LLAMA_RELEASES: releases.base,
      },
      close: () => Promise.all([ollama.close(), other.close(), hub.close(), releases.close()]),
    };
  },
}, [
  [
    "the AI-off card, then the desk bar and the advanced strip",
    async (d) => {
      await d.click('.rail-btn[data-view="desk"]');
      await d.waitFor(".desk-off-card", "the AI-off card");
      const card = await d.text(".desk-off-card");
      assert(card.includes("Local AI is off") && card.includes("docker compose up"), `AI-off card (${card})`);
      assertEq(await d.count(".desk-model-btn"), 0, "no model button while off");
      await d.screenshot("off");
      await d.click({ css: ".desk-off-card button", text: "Turn on Local AI" });
      await d.waitFor(".desk-model-btn", "the model button");
      // The preview has no model server: its probe fails, and the model button says so.
      if (d.engine === "chromium") await d.waitFor({ css: ".desk-model-btn", has: "not answering" }, "the model not answering");
      const bar = await d.text(".desk-bar");
      const model = d.engine === "chromium" ? "choose model · not answering ▾" : "choose model ▾";
      assert(bar.includes("Local AI") && bar.includes(model) && bar.includes("Chart forecast · Kronos") && bar.includes("Advanced"), `desk bar (${bar})`);
      assertEq(await d.eval(() => localStorage.getItem("tickvane.ai.enabled")), "1", "the switch is stored");
      assertEq(await d.count(".desk-off-card"), 0, "the card is gone");

      await d.click({ css: ".desk-bar button", text: "Advanced" });
      await d.waitFor(".desk-strip", "the advanced strip");
      assertEq(await d.eval(() => document.querySelector(".desk-strip input").placeholder), "http://localhost:8766 · default", "sidecar placeholder");
      assert((await d.text(".desk-strip")).includes("docs/kronos.md"), "the strip's hint");
      await d.click(".desk-strip input");
      await d.press("Tab");
      const probe = await d.waitFor(() => {
        const t = document.querySelector(".desk-kronos-status")?.textContent ?? "";
        return t && t !== "Checking…" ? t : null;
      }, "the Kronos check");
      assert(d.engine === "chromium" ? probe === "Desktop app only" : /Kronos|Sidecar|sidecar/.test(probe), `Kronos check (${probe})`);
      assert(await d.text({ css: ".desk-bar button", text: "Hide" }), "Advanced reads Hide while the strip shows");
      await d.screenshot("bar");
      await d.click({ css: ".desk-bar button", text: "Hide" });
      assertEq(await d.count(".desk-strip"), 0, "Hide closes the strip");
    },
  ],
  [
    "the model dialog: for your machine, installed, download, my server",
    async (d) => {
      await openDialog(d);
      const size = await d.eval(() => {
        const r = document.querySelector("dialog.model-manager").getBoundingClientRect();
        return { w: Math.round(r.width), h: Math.round(r.height) };
      });
      assertEq(size, { w: 780, h: 620 }, "dialog size at 1440 × 900");
      assert((await d.text(".mm-head")).includes("runs on your machine · nothing leaves it"), "dialog head");
      const rec = await d.waitFor(() => {
        const t = document.querySelector(".mm-body")?.textContent ?? "";
        return t.includes("Sizing models") ? null : t;
      }, "the recommended list", 30_000);
      assert(/GB RAM|GB VRAM|⚠/.test(rec), `hardware line (${rec})`);
      if (d.engine === "chromium") assert(rec.includes("Could not reach Hugging Face."), `no list in preview (${rec})`);
      else assert(rec.includes("Qwen2.5 1.5B Instruct") && /Run/.test(rec), `the hub's model is sized (${rec})`);
      await d.screenshot("recommended");

      await d.click(tab("Installed"));
      await d.waitFor(".mm-search", "the search field");
      assertEq(await d.eval(() => document.activeElement?.getAttribute("aria-label")), "Search models", "search focused");
      if (d.engine === "chromium") {
        assertEq(await d.eval(() => document.querySelector(".mm-search").placeholder), "No models. Is the server up?", "empty placeholder");
        assertEq((await bodyText(d)).trim(), "Start a model server, then reopen.", "runtime line");
      } else {
        await d.waitFor({ css: ".mm-pick", text: "qwen2.5:7b" }, "the server's models");
        assertEq(await d.eval(() => document.querySelector(".mm-search").placeholder), "Filter models…", "filter placeholder");
      }
      await d.fill(".mm-search", "my-model");
      await d.waitFor({ css: ".mm-use", text: "Use “my-model”" }, "the Use offer");
      await d.screenshot("installed");
      await d.click(".mm-use");
      await d.waitFor(() => !document.querySelector("dialog.model-manager")?.open, "the dialog closed on selection");
      assertEq((await d.text(".desk-model-name")).trim(), "my-model", "the model button shows the choice");

      await openDialog(d);
      await d.click(tab("Download"));
      await d.waitFor(".mm-search", "the search field");
      assertEq(await d.eval(() => document.querySelector(".mm-search").placeholder), "Search Hugging Face…", "hub placeholder");
      assert((await bodyText(d)).includes("Search Hugging Face for a model to run locally."), "the empty hub text");
      await d.fill(".mm-search", "qwen 7b");
      const hub = await d.waitFor(() => {
        const t = document.querySelector(".mm-body")?.textContent ?? "";
        return t.includes("Searching") || t.includes("Search Hugging Face for") ? null : t;
      }, "the hub answer", 20_000);
      if (d.engine === "chromium") assert(hub.includes("No models found."), `no results in preview (${hub})`);
      else {
        assertEq(await d.eval(() => [...document.querySelectorAll(".mm-hub")].map((e) => e.dataset.model)), search.map((m) => m.id), "hub results, GGUF first");
        assert(hub.includes("↓1,234,567") && hub.includes("♥890") && hub.includes("no GGUF"), `hub row texts (${hub})`);
        await d.click({ css: ".mm-hub .mm-name", text: "Qwen/Qwen2.5-7B-Instruct" });
        await d.waitFor({ css: ".mm-detail button", text: "Run it on my own server →" }, "the no-GGUF note");
        await d.click({ css: ".mm-hub .mm-name", text: "Qwen/Qwen2.5-7B-Instruct-GGUF" });
        await d.waitFor({ css: ".mm-quant .mm-q", text: "Q4_K_M" }, "the quantisations sized");
        assert((await d.text(".mm-detail .mm-hw")).includes("7B model"), "the sized model line");
      }
      await d.screenshot("download");

      // Each tab keeps its own text: the hub query is no filter of the installed list, and comes back with its tab.
      const searchValue = () => d.eval(() => document.querySelector(".mm-search")?.value);
      await d.click(tab("Installed"));
      await d.waitFor('.mm-body[data-tab="installed"]', "the installed tab");
      assertEq(await searchValue(), "", "the installed filter is not the hub query");
      if (d.engine === "chromium") assertEq((await bodyText(d)).trim(), "Start a model server, then reopen.", "the unfiltered empty list");
      else {
        await d.waitFor({ css: ".mm-pick", text: "hermes3" }, "the installed list unfiltered");
        assertEq(await d.count(".mm-use"), 0, "no offer to use the hub query");
      }
      await d.fill(".mm-search", "herm");
      await d.click(tab("Download"));
      await d.waitFor('.mm-body[data-tab="browse"]', "the download tab");
      assertEq(await searchValue(), "qwen 7b", "the hub query kept");
      await d.click(tab("Installed"));
      await d.waitFor('.mm-body[data-tab="installed"]', "the installed tab again");
      assertEq(await searchValue(), "herm", "the installed filter kept");

      await d.click(tab("My server"));
      await d.waitFor(".mm-server select", "the provider list");
      assertEq(await d.eval(() => document.querySelector(".mm-server select").value), "local", "the provider opens on local");
      assertEq(await d.count('.mm-server input[type="password"]'), 0, "no key field for local");
      assert((await d.text(".mm-server")).includes("vllm serve Qwen/Qwen2.5-7B-Instruct"), "the local hint");
      await choose(d, ".mm-server select", "openai");
      await d.waitFor('.mm-server input[type="password"]', "the key field");
      const fields = await d.eval(() => [...document.querySelectorAll(".mm-server input")].map((i) => [i.type, i.value, i.placeholder, i.autocomplete]));
      assertEq(fields, [
        ["password", "", "paste your key, stays on this machine", "off"],
        ["text", "https://api.openai.com/v1/chat/completions", "http://localhost:8000/v1/chat/completions", ""],
        ["text", "gpt-4o-mini", "e.g. gpt-4o-mini, gpt-4o", ""],
      ], "the OpenAI preset's fields");
      await d.screenshot("server");
      await choose(d, ".mm-server select", "local");
      await d.waitFor(() => document.querySelector(".mm-server input")?.value === "", "the endpoint emptied");
      await closeDialog(d);
      assertEq((await d.eval(() => JSON.parse(localStorage.getItem("tickvane.settings")))).llmUrl, "", "local stored as an empty endpoint");
    },
  ],
  [
    "the analysis lays out the team, the debate and the verdict",
    async (d) => {
      const panel = await d.text(".desk-panel");
      assert(panel.includes("THE DESK") && panel.includes("CL · Crude Oil (WTI)") && panel.includes("headlines feeding the panel"), `panel head (${panel})`);
      assert(panel.includes("convene the 8-agent panel on CL · Crude Oil (WTI)"), "the panel's first text");
      await d.click({ css: ".desk-panel button", text: "Run analysis" });
      await d.waitFor(".desk-result", "the analysis", 60_000);
      const out = await d.eval(() => ({
        captions: [...document.querySelectorAll(".desk-result .caption")].map((e) => e.textContent),
        team: [...document.querySelectorAll(".desk-team .desk-card")].map((e) => [e.querySelector(".desk-card-title").textContent, e.querySelector(".desk-card-text").textContent]),
        rest: [...document.querySelectorAll(".desk-result > .desk-grid:not(.desk-team) .desk-card-title")].map((e) => e.textContent),
        texts: [...document.querySelectorAll(".desk-result > .desk-grid:not(.desk-team) .desk-card-text")].map((e) => e.textContent),
        button: document.querySelector(".desk-panel .panel-head button").textContent,
      }));
      assertEq(out.captions, ["Analyst team", "The debate", "Verdict"], "the three sections");
      assertEq(out.team.map((t) => t[0]), ["Fundamentals Analyst", "Sentiment Analyst", "News / Macro Analyst", "Technical Analyst"], "four analysts");
      assertEq(out.rest, ["▲ Bull", "▼ Bear", "Trader's call", "Risk manager"], "debate and verdict cards");
      assertEq(out.button, "Run analysis", "the button back");
      // A model that answered leaves no fault notice; nor does the preview, which has no model to fail.
      assertEq(await d.count(".desk-fault"), 0, "no fault notice");
      if (d.engine === "chromium") assert([...out.team.map((t) => t[1]), ...out.texts].every((t) => t.includes("preview")), `labelled preview (${out.texts})`);
      else {
        const all = [...out.team.map((t) => t[1]), ...out.texts];
        assertEq(new Set(all).size, 8, `eight answers, one per role (${all})`);
        assert(all.every((t) => /^fake take #\d+$/.test(t)), `the fake's answers (${all})`);
        const first = d.fakes.ollama.chats().find((r) => turns(r).some((m) => m.role === "user" && m.content.includes("Recent headlines:")));
        const ctx = turns(first).find((m) => m.role === "user").content;
        assert(/Price: CL · Crude Oil \(WTI\) last [\d.]+ \(-?[\d.]+% over the session\)\./.test(ctx), `the price line sent (${ctx.slice(-120)})`);
      }
      const grid = await d.eval(() => getComputedStyle(document.querySelector(".desk-team")).gridTemplateColumns.split(" ").length);
      assertEq(grid, 2, "two-column analyst grid");
      await d.screenshot("analysis");
    },
  ],
  [
    "a chat exchange: Enter sends, Shift+Enter breaks the line, replies stay text",
    async (d) => {
      assert((await d.text(".desk-chat .panel-head")).includes("CL · local"), "chat subtitle says local");
      await d.click(".desk-input textarea");
      await d.keys("first line", false);
      await d.press("Shift+Enter");
      await d.keys("second line", false);
      assertEq(await d.eval(() => document.querySelector(".desk-input textarea").value), "first line\nsecond line", "Shift+Enter is a new line");
      await d.fill(".desk-input textarea", "");
      await ask(d, "What moves CL today?");
      const msgs = await d.eval(() => [...document.querySelectorAll(".desk-msg")].map((m) => [m.className.includes("from-user") ? "user" : "agent", m.textContent]));
      assertEq(msgs[0], ["user", "What moves CL today?"], "the question");
      if (d.engine === "chromium") assert(msgs[1][1].includes("no local model is connected"), `canned reply (${msgs[1][1]})`);
      else {
        assertEq(msgs[1][1], `Fake desk reply to: What moves CL today?\nsecond line ${MARKUP}`, "the fake's reply, trimmed, line break kept");
        assertEq(await d.count("#injected"), 0, "markup in a reply is not rendered");
        const sent = turns(d.fakes.ollama.chats().at(-1));
        assertEq(sent.map((m) => m.role), ["system", "user"], "system prompt then history");
        assert(sent[0].content.includes("Current focus: CL (Crude Oil (WTI)).") && sent[0].content.includes("Watchlist: "), "the desk prompt");
      }
      assertEq(await d.eval(() => document.querySelector(".desk-input textarea").value), "", "input cleared");
      assert(await d.text({ css: ".desk-chat button", text: "Clear" }), "Clear shown with history");
      await d.screenshot("chat");
      await d.click({ css: ".desk-chat button", text: "Clear" });
      assertEq(await d.count(".desk-msg"), 0, "Clear empties the log");
      assertEq(await d.problems(), [], "no page errors");
    },
  ],
  [
    "webkit only: an Ollama pull goes out under the hub reference and becomes the model",
    async (d) => {
      await openDialog(d);
      await d.click(tab("Download"));
      await d.fill(".mm-search", "qwen 7b");
      await d.waitFor({ css: ".mm-hub button", text: "Ollama" }, "the Ollama button", 20_000);
      await d.click({ css: ".mm-hub button", text: "Ollama" });
      await d.waitFor(() => !document.querySelector("dialog.model-manager")?.open, "selected after the pull", 20_000);
      const pulls = d.fakes.ollama.requests.filter((r) => r.path === "/api/pull").map((r) => JSON.parse(r.body));
      assertEq(pulls, [{ model: "hf.co/Qwen/Qwen2.5-7B-Instruct-GGUF", stream: false }], "the pull request");
      assertEq((await d.text(".desk-model-name")).trim(), "hf.co/Qwen/Qwen2.5-7B-Instruct-GGUF", "the pulled model selected");
    },
    { engines: ["webkit"] },
  ],
  [
    "webkit only: an install without a built-in digest is refused with a readable message",
    async (d) => {
      await openDialog(d);
      await d.click(tab("For your machine"));
      await d.waitFor({ css: ".mm-row[data-model] button", has: "Run" }, "a run button", 30_000);
      await d.click({ css: ".mm-row[data-model] button", has: "Run" });
      const err = await d.waitFor(() => document.querySelector(".desk-error")?.textContent, "the refusal", 60_000);
      assert(/no published digest/.test(err) && !/[{}]/.test(err), `readable refusal (${err})`);
      assertEq(d.fakes.releases.targets.length, 0, "nothing is downloaded before the refusal");
      assert(await d.eval(dialogOpen), "the dialog stays open on failure");
      assertEq((await d.text(".desk-model-name")).trim(), "hf.co/Qwen/Qwen2.5-7B-Instruct-GGUF", "settings unchanged");
      await d.screenshot("refused");
      await closeDialog(d);
    },
    { engines: ["webkit"] },
  ],
  [
    "webkit only: a key typed for one server is not sent to the next one chosen",
    async (d) => {
      const other = d.fakes.other;
      const ollama = d.fakes.ollama;
      await openDialog(d);
      await d.click(tab("My server"));
      await choose(d, ".mm-server select", "custom");
      await d.fill('.mm-server input[placeholder="http://localhost:8000/v1/chat/completions"]', other.chatUrl);
      await d.press("Tab");
      await d.fill('.mm-server input[type="password"]', KEY);
      await d.press("Tab");
      await closeDialog(d);
      assert((await d.text(".desk-chat .panel-head")).includes("CL · local"), "a loopback server is local");
      await ask(d, "key check one");
      const first = other.chats().at(-1);
      assert(first && turns(first).some((m) => m.content === "key check one"), "the chat went to the server entered");
      assertEq(first.headers.authorization, `Bearer ${KEY}`, "the key went with it");
      const stored = await d.eval(() => localStorage.getItem("tickvane.settings"));
      assert(!stored.includes(KEY), "the key is not in local storage");

      const before = { other: other.chats().length, ollama: ollama.requests.length };
      await openDialog(d);
      await d.click(tab("My server"));
      await choose(d, ".mm-server select", "local");
      await d.waitFor(() => document.querySelector(".mm-server input")?.value === "", "the endpoint emptied");
      await closeDialog(d);
      await ask(d, "key check two");
      assertEq(other.chats().length, before.other, "nothing more went to the first server");
      const later = ollama.requests.slice(before.ollama);
      const chat = later.filter((r) => r.path === "/v1/chat/completions").at(-1);
      assert(chat && turns(chat).some((m) => m.content === "key check two"), "Local went back to the discovered server");
      assert(later.every((r) => !("authorization" in r.headers)), `no key to the next server (${later.map((r) => r.path)})`);
      const log = await d.eval(() => document.querySelector(".desk-log").textContent);
      assert(!log.includes(KEY), "the key is shown nowhere");
      assertEq(await d.problems(), [], "no page errors");
    },
    { engines: ["webkit"] },
  ],
]);
