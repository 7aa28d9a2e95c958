// Helpers for the trading tests: an in-memory local storage that can be made to fail.
import { setStorageForTests, type KeyValueStorage } from "../../app/storage";
import { AccountsStore } from "./accounts";
import type { AccountRules } from "./accountRules";

export class MemoryStorage implements KeyValueStorage {
  data = new Map<string, string>();
  writes = 0;
  failReads = false;
  failWrites = false;

  getItem(key: string): string | null {
    if (this.failReads) throw new Error("storage unavailable");
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("quota exceeded");
    this.writes++;
    this.data.set(key, value);
  }

  removeItem(key: string): void {
    this.data.delete(key);
  }

  json(key: string): unknown {
    const t = this.data.get(key);
    return t === undefined ? undefined : JSON.parse(t);
  }
}

/** A Monday morning and the first second of the next local day. */
export const DAY1 = new Date(2026, 0, 5, 10, 0).getTime();
export const DAY2 = new Date(2026, 0, 6, 0, 0, 1).getTime();

export interface AccountsFixture {
  storage: MemoryStorage;
  clock: number;
  balance: unknown;
  store(): AccountsStore;
  /** A store whose only account has the given rules (ES has point value 50, "X" 1). */
  withRules(rules: Partial<AccountRules>): { s: AccountsStore; id: string };
}

/** A fresh in-memory storage, a clock at DAY1 and stores that read both. */
export function accountsFixture(): AccountsFixture {
  const storage = new MemoryStorage();
  setStorageForTests(storage);
  const f: AccountsFixture = {
    storage,
    clock: DAY1,
    balance: "100000",
    store: () => new AccountsStore({ now: () => f.clock, paperBalance: () => f.balance, markSource: "real" }),
    withRules: (rules) => {
      const s = f.store();
      const id = s.activeId_();
      s.update(id, { rules });
      return { s, id };
    },
  };
  return f;
}
