// The Desk when the model side fails, in the real program: a chat server that answers its model list but fails
// every analysis call with a 500, then one that cannot be reached at all. The analyst panel must say at its top
// that the model server could not be reached, with the error as text, above the labelled preview; the model
// button in the bar and the top bar's AI pill must show the model is not answering, and both clear once it
// answers again. And the first desk-chat question must carry the headlines the workspace already holds, even
// while a fresh news load is still on its way (the news site answers slowly here).
// The real program only: the preview has no model server to fail.
// Run from web/: node e2e/run.mjs desk-faults
import { createServer } from "node:net";
import { assert, assertEq, suite } from "./lib/driver.mjs";
import { startChatServer, turns } from "./fakes/llm.mjs";
import { rss, startWorldFakes } from "./fakes/world.mjs";

const now = Math.floor(Date.now() / 1000);
const STORIES = [
  { title: "Crude oil jumps as OPEC agrees deeper output cuts", guid: "df-1", link: "https://example.com/opec", time: now - 300 },
  { title: "Fed holds rates and signals patience on inflation", guid: "df-2", link: "https://example.com/fed", time: now - 900 },
  { title: "Gold climbs to a record as the dollar slips", guid: "df-3", link: "https://example.com/gold", time: now - 1500 },
];
// Longer than it takes to open the Desk and send a question.
const FEED_DELAY_MS = 5_000;

const server = { failing: false };

/** The judge's verdicts, the desk agent's reply, and the analysts' takes (a 500 while `failing`). */
function reply(body) {
  const msgs = body.messages ?? [];
  const system = msgs.find((m) => m.role === "system")?.content ?? "";
  const user = [...msgs].reverse().find((m) => m.role === "user")?.content ?? "";
  if (system.startsWith("You are a futures-market analyst. For each numbered news headline")) {
    return JSON.stringify(user.split("\n").filter((l) => /^\d+\./.test(l)).map((l) => ({
      i: Number(l.slice(0, l.indexOf("."))), relevant: true, instrument: "CL", reason: "supply risk",
    })));
  }
  if (system.startsWith("You are the tickvane desk agent")) return "Desk reply.";
  if (server.failing) return { status: 500, body: { error: "model failed to load" } };
  return `real take #${(reply.n = (reply.n ?? 0) + 1)}`;
}

/** A loopback port nothing listens on. */
function closedPort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits on a condition tested here in the test (not in the page). */
async function until(probe, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const deskPrompts = (chat) =>
  chat.chats().map((r) => turns(r)).filter((t) => t[0]?.role === "system" && t[0].content.startsWith("You are the tickvane desk agent"));

async function runAnalysis(d) {
  // The last run's result is marked, so only this run's answer counts.
  await d.eval(() => document.querySelector(".desk-result")?.setAttribute("data-old", ""));
  await d.click({ css: ".desk-panel button", text: "Run analysis" });
  await d.waitFor(() => document.querySelector(".desk-panel .panel-head button")?.textContent === "Run analysis"
    && document.querySelector(".desk-result:not([data-old])"), "the analysis answered", 90_000);
}

const bar = (d) => d.eval(() => ({
  button: document.querySelector(".desk-model-btn")?.textContent ?? null,
  down: document.querySelector(".desk-model-btn")?.classList.contains("down") ?? null,
  tip: document.querySelector(".desk-model-btn")?.getAttribute("title") ?? null,
  ai: [...document.querySelectorAll(".status-btn .pill")].map((p) => [p.textContent, p.className]).at(-1),
}));

await suite("desk-faults", {
  storage: { "tickvane.ai.enabled": "1", "tickvane.settings": JSON.stringify({ llmModel: "hermes3" }) },
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    const [chat, news] = await Promise.all([
      startChatServer({ reply, models: ["hermes3"] }),
      startWorldFakes({ feed: rss("Fake Wire", STORIES), feedDelayMs: FEED_DELAY_MS }),
    ]);
    return {
      chat, news,
      env: { ...news.env, TICKVANE_LLM_URL: chat.chatUrl, TICKVANE_LLM_MODEL: "hermes3" },
      close: () => Promise.all([chat.close(), news.close()]),
    };
  },
}, [
  [
    "the first desk-chat question carries the headlines the workspace holds",
    async (d) => {
      await d.click('.rail-btn[data-view="news"]');
      await d.waitFor('[data-panel="news"]', "the news panel");
      await d.click('.news-panel .mp-tab[data-tab="all"]');
      await d.waitFor({ css: ".nf-item", has: STORIES[0].title }, "the workspace's headlines", 60_000);
      // From here a new news load takes the site's delay: the question below goes out well before one lands.
      await d.click('.rail-btn[data-view="desk"]');
      await d.waitFor(".desk-input textarea", "the desk chat");
      await d.fill(".desk-input textarea", "What matters for CL today?");
      await d.press("Enter");
      const prompts = await until(() => {
        const p = deskPrompts(d.fakes.chat);
        return p.length > 0 && p;
      }, "the question at the chat server", 30_000);
      const system = prompts[0][0].content;
      assert(system.includes("Recent events on the radar:"), `the first question's prompt names the events (${system})`);
      for (const s of STORIES) assert(system.includes(`- ${s.title}`), `the headline "${s.title}" is in the prompt (${system})`);
      assertEq(prompts[0].at(-1), { role: "user", content: "What matters for CL today?" }, "the question follows");
      await d.waitFor({ css: ".desk-msg.from-agent", text: "Desk reply." }, "the reply");
      await d.screenshot("first-question");
    },
    { engines: ["webkit"] },
  ],
  [
    "a server answering 500: the panel says so at its top, the model shows as not answering until it answers",
    async (d) => {
      server.failing = true;
      const before = await bar(d);
      assertEq(before.down, false, `the model answers its list, so it starts as answering (${JSON.stringify(before)})`);
      await runAnalysis(d);
      const fault = await d.eval(() => {
        const f = document.querySelector(".desk-panel-body > .desk-fault");
        const first = document.querySelector(".desk-panel-body").firstElementChild;
        return f && { atTop: first === f, head: f.querySelector(".desk-fault-head").textContent, error: f.querySelector(".desk-fault-error").textContent, text: f.textContent };
      });
      assert(fault, "a fault notice over the result");
      assertEq(fault.atTop, true, "the notice is the first thing in the panel");
      assertEq(fault.head, "The model server could not be reached.", "the notice says what happened");
      assert(/500 Internal Server Error/.test(fault.error), `the error text shown (${fault.error})`);
      const cards = await d.eval(() => [...document.querySelectorAll(".desk-result .desk-card-text")].map((e) => e.textContent));
      assert(cards.length === 8 && cards.every((t) => t.includes("(preview")), `the labelled preview kept below (${cards})`);
      const after = await until(async () => {
        const b = await bar(d);
        return b.down && b;
      }, "the model button marked");
      assert(after.button.includes("hermes3") && after.button.includes("not answering"), `the model button says so (${after.button})`);
      assert(after.tip.includes("500 Internal Server Error"), `its tooltip carries the error (${after.tip})`);
      assert(after.ai[1].includes("down") && !after.ai[1].includes("live"), `the top bar's AI pill is not live (${after.ai})`);
      await d.screenshot("analysis-500");

      server.failing = false;
      await runAnalysis(d);
      assertEq(await d.count(".desk-fault"), 0, "no notice over a real analysis");
      const cards2 = await d.eval(() => [...document.querySelectorAll(".desk-result .desk-card-text")].map((e) => e.textContent));
      assert(cards2.every((t) => /^real take #\d+$/.test(t)), `the model's own answers (${cards2})`);
      const healed = await bar(d);
      assert(!healed.down && !healed.button.includes("not answering"), `the model button answering again (${JSON.stringify(healed)})`);
      assert(healed.ai[1].includes("live"), `the AI pill live again (${healed.ai})`);
    },
    { engines: ["webkit"] },
  ],
  [
    "a server that cannot be reached: the same notice with the connection's error",
    async (d) => {
      const port = await closedPort();
      await d.click(".desk-model-btn");
      await d.waitFor(() => Boolean(document.querySelector("dialog.model-manager")?.open), "the model dialog");
      await d.click({ css: ".mm-tabs .tab", text: "My server" });
      await d.waitFor(".mm-server select", "the provider list");
      await d.eval(() => {
        const s = document.querySelector(".mm-server select");
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, "custom");
        s.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await d.fill('.mm-server input[placeholder="http://localhost:8000/v1/chat/completions"]', `http://127.0.0.1:${port}/v1/chat/completions`);
      await d.press("Tab");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.model-manager")?.open, "the dialog closed");
      await runAnalysis(d);
      const fault = await d.eval(() => document.querySelector(".desk-panel-body > .desk-fault")?.textContent ?? null);
      assert(fault && fault.includes("The model server could not be reached."), `the notice (${fault})`);
      const error = await d.text(".desk-fault-error");
      assert(error.trim().length > 0 && !error.includes("500"), `the connection's own error (${error})`);
      const b = await until(async () => {
        const x = await bar(d);
        return x.down && x;
      }, "the model button marked");
      assert(b.button.includes("not answering"), `not answering (${b.button})`);
      await d.screenshot("analysis-unreachable");
      assertEq(await d.problems(), [], "no page errors");
    },
    { engines: ["webkit"] },
  ],
]);
