// The interpreter's WebAssembly, built into the bundle that imports this module, so a
// worker or page needs no fetch of its own (and no connect-src) to start the engine.
import dataUrl from "@jitl/quickjs-wasmfile-release-sync/wasm?inline";

function decode(url: string): ArrayBuffer {
  const b64 = url.slice(url.indexOf(",") + 1);
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes.buffer;
}

export const wasmBinary: ArrayBuffer = decode(dataUrl);
