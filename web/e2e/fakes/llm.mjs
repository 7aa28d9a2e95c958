// Loopback fakes of the language-model side, in the wire formats the back end speaks:
//   startChatServer(): an OpenAI-compatible server: POST /v1/chat/completions answers
//     {"choices":[{"message":{"role":"assistant","content":…}}]} with reply(body) (body the parsed request),
//     GET /v1/models answers {"object":"list","data":[{"id":…}]}. A reply of {status, body} answers that status
//     and body instead, as a failing server does.
//   startOllama(): the same plus Ollama's own GET /api/tags and POST /api/pull ({"model","stream":false} in,
//     {"status":"success"} out), as an Ollama server answers both on one port.
// Each records every request (method, path, lower-case headers, body text) in `requests`.
import { createServer } from "node:http";

function listen(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const rec = { method: req.method, path: req.url, headers: { ...req.headers }, body };
      requests.push(rec);
      const send = (status, value) => {
        const text = typeof value === "string" ? value : JSON.stringify(value);
        res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
        res.end(text);
      };
      try {
        handler(rec, send);
      } catch (e) {
        send(500, { error: String(e) });
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        base,
        chatUrl: `${base}/v1/chat/completions`,
        requests,
        chats: () => requests.filter((r) => r.method === "POST" && r.path === "/v1/chat/completions"),
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

/** The text of each turn of a recorded chat request. */
export function turns(rec) {
  try {
    return JSON.parse(rec.body).messages ?? [];
  } catch {
    return [];
  }
}

function chatHandler(opts) {
  const models = opts.models ?? ["fake-model"];
  return (rec, send) => {
    if (rec.method === "GET" && rec.path === "/v1/models") {
      send(200, { object: "list", data: models.map((id) => ({ id, object: "model" })) });
      return true;
    }
    if (rec.method === "POST" && rec.path === "/v1/chat/completions") {
      const content = opts.reply(JSON.parse(rec.body));
      if (content && typeof content === "object" && typeof content.status === "number") {
        send(content.status, content.body ?? { error: "failed" });
        return true;
      }
      send(200, { id: "chatcmpl-1", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] });
      return true;
    }
    return false;
  };
}

export function startChatServer(opts) {
  const chat = chatHandler(opts);
  return listen((rec, send) => {
    if (!chat(rec, send)) send(404, { error: "not found" });
  });
}

export function startOllama(opts) {
  const chat = chatHandler(opts);
  return listen((rec, send) => {
    if (chat(rec, send)) return;
    if (rec.method === "GET" && rec.path === "/api/tags") send(200, { models: (opts.models ?? []).map((name) => ({ name, model: name })) });
    else if (rec.method === "POST" && rec.path === "/api/pull") send(200, { status: "success" });
    else send(404, { error: "not found" });
  });
}
