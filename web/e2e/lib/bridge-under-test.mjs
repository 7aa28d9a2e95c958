// The page-side bridge library (web/src/bridge/index.ts) compiled to a script that a test injects into the real
// page as window.__bridge, so end-to-end tests exercise the same code the front end imports.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const src = join(dirname(fileURLToPath(import.meta.url)), "../../src/bridge/index.ts");

export function bridgeScript() {
  const out = ts.transpileModule(readFileSync(src, "utf8"), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  return `(function(){var exports={};var module={exports:exports};${out}\nwindow.__bridge=exports;})();`;
}
