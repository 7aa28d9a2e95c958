// The script worker: runs each request on its own copy of the engine, one at a time, in
// arrival order. It says "ready" once its interpreter has loaded (or failed to), so the
// page can tell a worker that never started from one that crashed while running.
import { threadEngine } from "./engine";
import { SeriesStore, unpackRequest, type WireRequest } from "./packing";
import type { RunReply } from "./types";

const scope = self as unknown as DedicatedWorkerGlobalScope;
let chain: Promise<void> = threadEngine.warm().then(() => scope.postMessage({ ready: true }));

const series = new SeriesStore();

scope.onmessage = (ev: MessageEvent<WireRequest>) => {
  const { id } = ev.data;
  chain = chain.then(async () => {
    const { source, candles, options } = unpackRequest(ev.data, series);
    const result = await threadEngine.run(source, candles, options);
    const reply: RunReply = { id, result };
    scope.postMessage(reply);
  }).catch(() => undefined);
};
