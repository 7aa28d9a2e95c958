// The script worker: runs each request on its own copy of the engine, one at a time, in
// arrival order. It says "ready" once its interpreter has loaded (or failed to), so the
// page can tell a worker that never started from one that crashed while running.
import { threadEngine } from "./engine";
import type { RunReply, RunRequest } from "./types";

const scope = self as unknown as DedicatedWorkerGlobalScope;
let chain: Promise<void> = threadEngine.warm().then(() => scope.postMessage({ ready: true }));

scope.onmessage = (ev: MessageEvent<RunRequest>) => {
  const { id, source, candles, options } = ev.data;
  chain = chain.then(async () => {
    const result = await threadEngine.run(source, candles, options);
    const reply: RunReply = { id, result };
    scope.postMessage(reply);
  }).catch(() => undefined);
};
