// Loopback fakes of the world-events services the back end reads, in their own wire formats, on one server:
// RSS 2.0 news feeds, an OpenAI-compatible chat-completions endpoint that judges every headline relevant, the
// weather-alerts API (GeoJSON) and the weekly economic-calendar file. `start()` gives the environment that
// points the program at it, and every other feed endpoint at a 404 here so nothing leaves the machine.
import { createServer } from "node:http";

const FEED_ENDPOINTS = [
  "FEED_BBC", "FEED_ALJAZEERA", "FEED_GUARDIAN", "FEED_FRANCE24", "FEED_DW", "FEED_CNA", "FEED_WAR_ON_THE_ROCKS",
  "FEED_CSIS", "FEED_FOREIGN_POLICY", "FEED_ATLANTIC_COUNCIL", "FEED_CRISISWATCH", "FEED_IAEA", "FEED_FEDERAL_RESERVE",
  "FEED_SEC", "FEED_PENTAGON", "FEED_CNBC", "FEED_YAHOO_FINANCE", "FEED_SEEKING_ALPHA", "FEED_GCAPTAIN", "FEED_MINING",
  "FEED_COINDESK", "FEED_COINTELEGRAPH",
];

const xml = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** An RSS 2.0 document; each item {title, link, description, guid, time (Unix seconds)} is escaped as XML text. */
export function rss(title, items) {
  const body = items
    .map((it) => `<item><title>${xml(it.title)}</title>${it.link ? `<link>${xml(it.link)}</link>` : ""}`
      + `<guid isPermaLink="false">${xml(it.guid)}</guid><pubDate>${new Date(it.time * 1000).toUTCString()}</pubDate>`
      + (it.description ? `<description>${xml(it.description)}</description>` : "") + "</item>")
    .join("");
  return `<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>${xml(title)}</title>${body}</channel></rss>`;
}

/** Chat answer of the relevance judge: every numbered headline relevant, bearing on `instrument`. */
function verdicts(body, instrument) {
  let user = "";
  try {
    user = JSON.parse(body).messages.find((m) => m.role === "user")?.content ?? "";
  } catch {}
  const list = user.split("\n").filter(Boolean).map((line) => ({
    i: Number(line.slice(0, line.indexOf("."))), relevant: true, instrument, reason: "supply risk",
  }));
  return JSON.stringify({
    id: "chatcmpl-fake", object: "chat.completion", created: Math.floor(Date.now() / 1000), model: "fake",
    choices: [{ index: 0, message: { role: "assistant", content: JSON.stringify(list) }, finish_reason: "stop" }],
  });
}

/**
 * Starts the server. `feed`: the RSS text served for the CNBC feed; `calendar`: the calendar file's rows
 * ({title, country, date, impact, forecast, previous}); `alerts`: GeoJSON features of the weather API; `held`:
 * the feed stays empty until `release()`; `feedDelayMs`: the feed answers that much later, as a slow site does.
 */
export async function startWorldFakes({ feed, calendar = [], alerts = [], instrument = "CL", held = false, feedDelayMs = 0 }) {
  const hits = [];
  // While held, the feed answers with no items, so a test can choose which load first sees the stories.
  let holding = held;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      hits.push(url.pathname);
      const send = (status, type, text) => {
        res.writeHead(status, { "Content-Type": type });
        res.end(text);
      };
      if (req.method === "POST" && url.pathname === "/v1/chat/completions") return send(200, "application/json", verdicts(body, instrument));
      if (url.pathname === "/feed_cnbc/id/100003114/device/rss/rss.html") {
        const text = holding ? rss("Held", []) : feed;
        if (feedDelayMs <= 0) return send(200, "application/rss+xml", text);
        return void setTimeout(() => send(200, "application/rss+xml", text), feedDelayMs);
      }
      if (url.pathname === "/nws/alerts/active") return send(200, "application/geo+json", JSON.stringify({ type: "FeatureCollection", features: alerts }));
      if (url.pathname === "/calendar/ff_calendar_thisweek.json") return send(200, "application/json", JSON.stringify(calendar));
      send(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>");
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  const env = {
    TICKVANE_LLM_URL: `${base}/v1/chat/completions`,
    TICKVANE_ENDPOINT_NEWS_SEARCH: `${base}/search`,
    TICKVANE_ENDPOINT_NWS_ALERTS: `${base}/nws`,
    TICKVANE_ENDPOINT_CALENDAR: `${base}/calendar`,
    NO_PROXY: "127.0.0.1,localhost",
  };
  for (const name of FEED_ENDPOINTS) env[`TICKVANE_ENDPOINT_${name}`] = `${base}/${name.toLowerCase()}`;
  return {
    env,
    base,
    hits,
    release: () => {
      holding = false;
    },
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}
