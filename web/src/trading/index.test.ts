import { describe, expect, it } from "vitest";
import { accountsStore, activeBroker, alertStore, isReplayActive } from "./index";

describe("page-wide trading objects", () => {
  it("start from defaults when the page has no storage", () => {
    expect(accountsStore.list().map((v) => v.meta.name)).toEqual(["Paper"]);
    expect(alertStore.list()).toEqual([]);
    expect(activeBroker.currentAdapter()).toBeNull();
    accountsStore.beginReplay();
    expect(isReplayActive()).toBe(true);
    activeBroker.trade("ES", "buy", 1, 5000);
    expect(activeBroker.position("ES")).toEqual({ qty: 1, avg: 5000 });
    accountsStore.endReplay();
    expect(isReplayActive()).toBe(false);
    expect(activeBroker.position("ES").qty).toBe(0);
  });
});
