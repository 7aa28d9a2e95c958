// Loopback fakes of the model hub and of the llama.cpp release downloads, in the formats the back end reads:
//   startHub({ listing, search }): GET /api/models answers `search` (a list of {id, downloads, likes, tags}) when
//     the query has "search", else `listing` (the same with "siblings": [{rfilename}]), as the hub's model API does.
//   startReleases(bytes): every GET answers `bytes` as the release asset (application/octet-stream).
// Each records the request targets in `targets`.
import { createServer } from "node:http";

function serve(answer) {
  const targets = [];
  const server = createServer((req, res) => {
    targets.push(req.url);
    req.resume();
    const [status, type, body] = answer(new URL(req.url, "http://x"));
    res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        targets,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

export function startHub({ listing = [], search = [] } = {}) {
  return serve((u) => {
    if (u.pathname !== "/api/models") return [404, "application/json", JSON.stringify({ error: "not found" })];
    return [200, "application/json", JSON.stringify(u.searchParams.has("search") ? search : listing)];
  });
}

export function startReleases(bytes = "not a real archive") {
  return serve(() => [200, "application/octet-stream", bytes]);
}
