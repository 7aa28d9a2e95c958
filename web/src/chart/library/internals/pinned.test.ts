import { describe, expect, it } from "vitest";
import installed from "../../../../node_modules/klinecharts/package.json";
import web from "../../../../package.json";
import { PINNED_VERSION, SHIMS } from "./pinned";

describe("the chart library's insides", () => {
  it.each([
    ["installed in node_modules", installed.version],
    ["named in package.json", web.dependencies.klinecharts],
  ])("the chart library %s is the one the shims were written against", (what, version) => {
    expect(version, `klinecharts ${what} is ${version}, but the shims in web/src/chart/library/internals were written against ${PINNED_VERSION}; check each of them, then PINNED_VERSION:\n  ${SHIMS.join("\n  ")}`).toBe(PINNED_VERSION);
  });
});
