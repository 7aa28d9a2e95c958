// Price alerts: each fires once when the live price reaches its level coming from the side
// it was on when armed. Stored whole under one local-storage key after every change.
import { readJson, writeJson } from "../../app/storage";
import type { PriceSource } from "../../bridge/records";
import { finite, priceAtLeast, priceAtMost, samePrice, cleanPrice } from "../accounts/num";

export const ALERTS_KEY = "tickvane.alerts";
export const ALERT_CAP = 10_000;

export type AlertStatus = "armed" | "triggered";

export interface PriceAlert {
  id: string;
  symbol: string;
  price: number;
  startedAbove: boolean;
  note: string;
  createdAt: number;
  status: AlertStatus;
  enabled: boolean;
}

/** One stored element as a sound alert, or null when it lacks a string symbol or a price above 0. */
export function alertFromStored(v: unknown, makeId: () => string, now: number): PriceAlert | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const price = finite(r.price);
  if (typeof r.symbol !== "string" || r.symbol === "" || price === undefined || !(price > 0)) return null;
  return {
    id: typeof r.id === "string" && r.id !== "" ? r.id : makeId(),
    symbol: r.symbol,
    price,
    startedAbove: typeof r.startedAbove === "boolean" ? r.startedAbove : true,
    note: typeof r.note === "string" ? r.note : "",
    createdAt: finite(r.createdAt) ?? now,
    status: r.status === "triggered" ? "triggered" : "armed",
    enabled: r.enabled !== false,
  };
}

export class AlertStore {
  private alerts: PriceAlert[] = [];
  private lastPrice = new Map<string, number>();
  /** Where each symbol's last price came from; a change of source is not a market move. */
  private lastSource = new Map<string, PriceSource>();
  private changeSubs = new Set<() => void>();
  private fireSubs = new Set<(a: PriceAlert) => void>();
  private counter = 0;

  constructor(private readonly now: () => number = Date.now) {
    const stored = readJson(ALERTS_KEY);
    if (Array.isArray(stored)) {
      const seen = new Set<string>();
      for (const v of stored) {
        const a = alertFromStored(v, () => this.newId(), this.now());
        if (!a) continue;
        if (seen.has(a.id)) a.id = this.newId();
        seen.add(a.id);
        this.alerts.push(a);
      }
    }
  }

  private newId(): string {
    return `al_${this.now().toString(36)}_${(this.counter++).toString(36)}`;
  }

  list(): PriceAlert[] {
    return this.alerts.slice();
  }

  forSymbol(symbol: string): PriceAlert[] {
    return this.alerts.filter((a) => a.symbol === symbol);
  }

  priceFor(symbol: string): number | undefined {
    return this.lastPrice.get(symbol);
  }

  atCap(): boolean {
    return this.alerts.length >= ALERT_CAP;
  }

  subscribe(cb: () => void): () => void {
    const entry = () => cb();
    this.changeSubs.add(entry);
    return () => {
      this.changeSubs.delete(entry);
    };
  }

  onFire(cb: (a: PriceAlert) => void): () => void {
    const entry = (a: PriceAlert) => cb(a);
    this.fireSubs.add(entry);
    return () => {
      this.fireSubs.delete(entry);
    };
  }

  private commit(): void {
    writeJson(ALERTS_KEY, this.alerts);
    for (const cb of [...this.changeSubs]) cb();
  }

  private startsAbove(symbol: string, level: number): boolean {
    const ref = this.lastPrice.get(symbol) ?? level;
    return priceAtLeast(ref, level);
  }

  add(symbol: string, price: number, note = ""): PriceAlert | undefined {
    if (typeof price !== "number" || !Number.isFinite(price) || !(price > 0) || this.atCap()) return undefined;
    const level = cleanPrice(price);
    const alert: PriceAlert = {
      id: this.newId(),
      symbol,
      price: level,
      startedAbove: this.startsAbove(symbol, level),
      note,
      createdAt: this.now(),
      status: "armed",
      enabled: true,
    };
    this.alerts.unshift(alert);
    this.commit();
    return alert;
  }

  private replace(id: string, change: (a: PriceAlert) => PriceAlert): void {
    const i = this.alerts.findIndex((a) => a.id === id);
    if (i < 0) return;
    this.alerts[i] = change(this.alerts[i]);
    this.commit();
  }

  remove(id: string): void {
    const i = this.alerts.findIndex((a) => a.id === id);
    if (i < 0) return;
    this.alerts.splice(i, 1);
    this.commit();
  }

  toggle(id: string): void {
    this.replace(id, (a) => ({ ...a, enabled: !a.enabled }));
  }

  clearTriggered(): void {
    const before = this.alerts.length;
    this.alerts = this.alerts.filter((a) => a.status !== "triggered");
    if (this.alerts.length !== before) this.commit();
  }

  rearm(id: string): void {
    this.replace(id, (a) => ({ ...a, status: "armed", enabled: true, startedAbove: this.startsAbove(a.symbol, a.price) }));
  }

  /** Records a last price (freshly loaded history) without testing any alert. */
  setPrice(symbol: string, price: number, source?: PriceSource): void {
    if (typeof price !== "number" || !Number.isFinite(price) || !(price > 0)) return;
    if (this.sourceChanged(symbol, source)) this.rebase(symbol, price);
    else this.lastPrice.set(symbol, price);
  }

  private sourceChanged(symbol: string, source: PriceSource | undefined): boolean {
    if (source === undefined) return false;
    const before = this.lastSource.get(symbol);
    this.lastSource.set(symbol, source);
    return before !== undefined && before !== source;
  }

  /**
   * The symbol's prices now come from another source (synthetic history, then the market): the jump
   * between them is no crossing, so the reference moves to the new price and each armed alert takes its
   * side from it, as when it is re-armed.
   */
  private rebase(symbol: string, price: number): void {
    this.lastPrice.set(symbol, price);
    let changed = false;
    for (let i = 0; i < this.alerts.length; i++) {
      const a = this.alerts[i];
      if (a.symbol !== symbol || a.status !== "armed") continue;
      const startedAbove = this.startsAbove(symbol, a.price);
      if (startedAbove === a.startedAbove) continue;
      this.alerts[i] = { ...a, startedAbove };
      changed = true;
    }
    if (changed) this.commit();
  }

  /** The live test, run on every live close. */
  check(symbol: string, price: number, source?: PriceSource): void {
    if (typeof price !== "number" || !Number.isFinite(price) || !(price > 0)) return;
    if (this.sourceChanged(symbol, source)) return this.rebase(symbol, price);
    const prev = this.lastPrice.get(symbol);
    this.lastPrice.set(symbol, price);
    if (prev === undefined) return;
    const fired: PriceAlert[] = [];
    for (let i = 0; i < this.alerts.length; i++) {
      const a = this.alerts[i];
      if (a.symbol !== symbol || !a.enabled || a.status !== "armed") continue;
      const L = a.price;
      const fromStartSide = !samePrice(prev, L) && (a.startedAbove ? prev > L : prev < L);
      const reached = a.startedAbove ? priceAtMost(price, L) : priceAtLeast(price, L);
      if (!fromStartSide || !reached) continue;
      const next: PriceAlert = { ...a, status: "triggered" };
      this.alerts[i] = next;
      fired.push(next);
    }
    if (fired.length === 0) return;
    this.commit();
    for (const a of fired) for (const cb of [...this.fireSubs]) cb(a);
  }
}
