import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { AccountsStore } from "./accounts";
import { paperFacade } from "./paperFacade";
import { MemoryStorage } from "./testkit";

const clock = new Date(2026, 0, 5, 10, 0).getTime();

beforeEach(() => setStorageForTests(new MemoryStorage()));
afterEach(() => setStorageForTests(undefined));

function store(): AccountsStore {
  return new AccountsStore({ now: () => clock, paperBalance: () => "100000" });
}

describe("facade", () => {
  it("PaperFacade answers from the active account", () => {
    const s = store();
    const f = paperFacade(s);
    const cb = vi.fn();
    const off = f.subscribe(cb);
    f.trade("ES", "buy", 2, 5000);
    expect(f.position("ES")).toEqual({ qty: 2, avg: 5000 });
    expect(f.unrealized("ES", 5001)).toBe(2);
    f.setStop("ES", 4990);
    f.mark("ES", 4990, "live", undefined, clock);
    expect(f.position("ES").qty).toBe(0);
    off();
    f.trade("ES", "buy", 1, 5000);
    expect(cb).toHaveBeenCalledTimes(3);
  });
});
