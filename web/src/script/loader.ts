// Loading the script interpreter: in Node from the package's file, in a page or worker from the app's own assets.
import { newQuickJSWASMModuleFromVariant, newVariant, type QuickJSWASMModule } from "quickjs-emscripten-core";

export type ModuleLoader = () => Promise<QuickJSWASMModule>;

interface ProcessLike {
  versions?: { node?: string };
}
const isNode = (): boolean => {
  const p = (globalThis as { process?: ProcessLike }).process;
  return typeof p?.versions?.node === "string";
};

/** Loads the interpreter. */
export const defaultLoader: ModuleLoader = async () => {
  const { default: RELEASE_SYNC } = await import("@jitl/quickjs-wasmfile-release-sync");
  if (isNode()) return newQuickJSWASMModuleFromVariant(RELEASE_SYNC);
  const { compiledWasm } = await import("./wasm");
  const wasmModule = await compiledWasm();
  return newQuickJSWASMModuleFromVariant(newVariant(RELEASE_SYNC, { wasmModule }));
};
