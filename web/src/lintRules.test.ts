// The page's lint rules catch what they are for: an import rule that cannot read the page's files passes silently.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint();

async function rulesBroken(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return result.messages.map((m) => m.ruleId ?? m.message);
}

describe("the page's lint rules", () => {
  it.each([
    ["a folder importing one above it", "src/market/probe.ts", 'import { alertStore } from "../trading";\nexport const a = alertStore;\n', ["import-x/no-restricted-paths"]],
    ["a type-only import upward", "src/app/probe.ts", 'import type { CompareState } from "../chart/companions";\nexport type A = CompareState;\n', ["import-x/no-restricted-paths"]],
    ["a nested file importing a folder above its own", "src/chart/pane/probe.ts", 'import { WorkspaceShell } from "../../workspace/WorkspaceShell";\nexport const a = WorkspaceShell;\n', ["import-x/no-restricted-paths"]],
    ["a folder importing one below it", "src/trading/probe.ts", 'import { readJson } from "../app/storage";\nexport const a = readJson;\n', []],
    ["an import within a folder", "src/app/probe.ts", 'import { readJson } from "./storage";\nexport const a = readJson;\n', []],
    ["an import that closes a loop", "src/app/storage.ts", 'import { throttleRepaint } from "./throttle";\nexport const a = throttleRepaint;\n', ["import-x/no-cycle"]],
    ["an `any` outside the chart library's wall", "src/market/probe.ts", "export const a = (x: unknown) => (x as any).y;\n", ["@typescript-eslint/no-explicit-any"]],
  ])("%s", async (_what, file, code, broken) => {
    expect(await rulesBroken(file, code)).toEqual(broken);
  });
});
