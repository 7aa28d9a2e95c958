// The interpreter's WebAssembly, emitted by Vite among the application's own assets and
// fetched from the same origin by whichever thread loads the engine (page or worker).
import wasmUrl from "@jitl/quickjs-wasmfile-release-sync/wasm?url";

export async function fetchWasm(): Promise<ArrayBuffer> {
  const res = await fetch(wasmUrl);
  if (!res.ok) throw new Error(`HTTP ${res.status} for ${wasmUrl}`);
  return res.arrayBuffer();
}
