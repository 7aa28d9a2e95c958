import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commands";

declare const process: { env: Record<string, string | undefined> };

// The back end's registry as its build prints it: [{ name, mode, args: [{ key, kind }] }] in table order.
interface Registered {
  name: string;
  mode: string;
  args: { key: string; kind: string }[];
}

async function backendRegistry(): Promise<Registered[] | string> {
  const dir = process.env.TICKVANE_BUILD_DIR ?? new URL("../../../build", import.meta.url).pathname;
  const tool = `${dir}/tickvane_registry`;
  const fs: { existsSync(p: string): boolean } = await import(/* @vite-ignore */ "node:" + "fs");
  if (!fs.existsSync(tool)) return `no ${tool}: build the back end first`;
  const cp: { execFileSync(file: string, args: string[], o: { encoding: "utf8" }): string } = await import(
    /* @vite-ignore */ "node:" + "child_process"
  );
  return JSON.parse(cp.execFileSync(tool, [], { encoding: "utf8" })) as Registered[];
}

const pageTable = (): Registered[] =>
  Object.entries(COMMANDS).map(([name, c]) => ({
    name,
    mode: c.mode,
    args: c.args.map(([key, kind]) => ({ key, kind })),
  }));

describe("command table", () => {
  // Outside CI a page-only checkout has no back end built; CI always builds it first.
  it("matches the back end's registry: names, order, modes, argument keys and kinds", async (ctx) => {
    const registry = await backendRegistry();
    if (typeof registry === "string") {
      if (process.env.CI) throw new Error(registry);
      ctx.skip(registry);
      return;
    }
    expect(pageTable()).toEqual(registry);
  });

  it("is the only place in the page's code that spells a command name", () => {
    const sources = import.meta.glob(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./commands.ts"], {
      query: "?raw",
      import: "default",
      eager: true,
    }) as Record<string, string>;
    const quoted = new RegExp(`["'\`](${Object.keys(COMMANDS).join("|")})["'\`]`);
    const found = Object.entries(sources)
      .map(([file, text]) => [file, text.split("\n").find((line) => quoted.test(line) && !/^\s*(\/\/|\*|\/\*)/.test(line))])
      .filter(([, line]) => line !== undefined);
    expect(found).toEqual([]);
  });
});
