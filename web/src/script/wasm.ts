// The interpreter's WebAssembly, emitted by Vite among the application's own assets and
// fetched from the same origin by whichever thread loads the engine (page or worker).
// It is compiled once per thread, so loading a fresh interpreter instance stays cheap.
import wasmUrl from "@jitl/quickjs-wasmfile-release-sync/wasm?url";

let compiled: Promise<WebAssembly.Module> | null = null;

export function compiledWasm(): Promise<WebAssembly.Module> {
  if (!compiled) {
    const p = (async () => {
      const res = await fetch(wasmUrl);
      if (!res.ok) throw new Error(`HTTP ${res.status} for ${wasmUrl}`);
      return WebAssembly.compile(await res.arrayBuffer());
    })();
    compiled = p;
    p.catch(() => {
      if (compiled === p) compiled = null;
    });
  }
  return compiled;
}
