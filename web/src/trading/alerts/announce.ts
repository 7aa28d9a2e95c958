// How fired alerts and bus notices reach the user: a two-tone chime, a system notification
// and a toast that goes away after 9 s. The audio and notification back ends are replaceable.
import { findInstrument, tickDecimals } from "../../app/catalogue";
import { readStoredSettings } from "../../app/settings";
import type { AlertStore, PriceAlert } from "./alerts";
import { subscribeNotices as busSubscribe, type Notice } from "./notices";

export const TOAST_MS = 9_000;

/**
 * Decimals for alert prices: the instrument's tick decimals, 2 for a symbol outside the catalogue. (A rule
 * taken from the quantity step would show EURUSD and the yen future at 2 decimals, not at the level set.)
 */
export function alertPriceDecimals(symbol: string): number {
  const tick = findInstrument(symbol)?.tick;
  return typeof tick === "number" && tick > 0 ? tickDecimals(tick) : 2;
}

/** The panel's price text. */
export function formatAlertPrice(symbol: string, price: number): string {
  return price.toFixed(alertPriceDecimals(symbol));
}

/** The toast's price text: the panel's rule, never fewer than 2 decimals. */
export function formatToastPrice(symbol: string, price: number): string {
  return price.toFixed(Math.max(2, alertPriceDecimals(symbol)));
}

// ---- chime ----

type AudioFactory = () => AudioContext | null;

function defaultAudioFactory(): AudioContext | null {
  const g = globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

let audioFactory: AudioFactory = defaultAudioFactory;
let audioCtx: AudioContext | null = null;

/** Tests install a fake audio context; the cached context is forgotten. */
export function setAudioFactoryForTests(f: AudioFactory | null): void {
  audioFactory = f ?? defaultAudioFactory;
  audioCtx = null;
}

function tone(ctx: AudioContext, freq: number, start: number, volume: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.setValueAtTime(freq, start);
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(volume, start + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.4);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(start);
  osc.stop(start + 0.42);
}

/** 880 Hz then 660 Hz 0.14 s later, at the user's alert volume; silent when switched off. */
export function playAlertChime(): void {
  try {
    const s = readStoredSettings();
    if (s.alertSound === false) return;
    if (!audioCtx) audioCtx = audioFactory();
    const ctx = audioCtx;
    if (!ctx) return;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    const raw = typeof s.alertVolume === "number" && Number.isFinite(s.alertVolume) ? s.alertVolume : 0.22;
    const v = Math.min(1, Math.max(0.0001, raw));
    const now = ctx.currentTime;
    tone(ctx, 880, now, v);
    tone(ctx, 660, now + 0.14, v);
  } catch {
    // audio failures never stop the toast
  }
}

// ---- system notifications ----

export interface NotificationApi {
  permission(): NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  show(title: string, body: string): void;
}

function defaultNotificationApi(): NotificationApi | null {
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!N) return null;
  return {
    permission: () => N.permission,
    requestPermission: () => N.requestPermission(),
    show: (title, body) => {
      new N(title, { body });
    },
  };
}

let notificationApi: () => NotificationApi | null = defaultNotificationApi;

export function setNotificationApiForTests(api: NotificationApi | null | undefined): void {
  notificationApi = api === undefined ? defaultNotificationApi : () => api;
}

export function showSystemNotification(title: string, body: string): void {
  try {
    const api = notificationApi();
    if (!api) return;
    const p = api.permission();
    if (p === "granted") {
      api.show(title, body);
    } else if (p === "default") {
      api
        .requestPermission()
        .then((r) => {
          if (r === "granted") api.show(title, body);
        })
        .catch(() => {});
    }
  } catch {
    // ignored
  }
}

/** Asks once for permission while it is undecided. */
export function requestNotificationPermission(): void {
  try {
    const api = notificationApi();
    if (api && api.permission() === "default") void api.requestPermission().catch(() => {});
  } catch {
    // ignored
  }
}

// ---- toasts ----

export interface Toast {
  id: number;
  title: string;
  text: string;
}

/** The toast stack, newest last; each toast leaves after 9 s or when dismissed. */
export class ToastStore {
  private items: Toast[] = [];
  private subs = new Set<() => void>();
  private timers = new Map<number, ReturnType<typeof setTimeout>>();
  private next = 1;

  list(): Toast[] {
    return this.items;
  }

  subscribe(cb: () => void): () => void {
    const entry = () => cb();
    this.subs.add(entry);
    return () => {
      this.subs.delete(entry);
    };
  }

  private changed(): void {
    for (const cb of [...this.subs]) cb();
  }

  add(title: string, text: string): Toast {
    const t: Toast = { id: this.next++, title, text };
    this.items = [...this.items, t];
    this.timers.set(t.id, setTimeout(() => this.dismiss(t.id), TOAST_MS));
    this.changed();
    return t;
  }

  dismiss(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    const before = this.items.length;
    this.items = this.items.filter((t) => t.id !== id);
    if (this.items.length !== before) this.changed();
  }

  clear(): void {
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
    this.items = [];
    this.changed();
  }
}

export interface AnnouncerParts {
  alerts: Pick<AlertStore, "onFire">;
  toasts: ToastStore;
  chime?: () => void;
  notify?: (title: string, body: string) => void;
  subscribeNotices?: (cb: (n: Notice) => void) => () => void;
}

/** Wires fired alerts (chime, notification, toast) and bus notices (notification, toast); returns the stop. */
export function startAnnouncer(parts: AnnouncerParts): () => void {
  const chime = parts.chime ?? playAlertChime;
  const notify = parts.notify ?? showSystemNotification;
  const offFire = parts.alerts.onFire((a: PriceAlert) => {
    const title = `${a.symbol} price alert`;
    const text = `crossed ${formatToastPrice(a.symbol, a.price)}`;
    chime();
    notify(title, text);
    parts.toasts.add(title, text);
  });
  const offNotices = (parts.subscribeNotices ?? busSubscribe)((n) => {
    notify(n.title, n.text);
    parts.toasts.add(n.title, n.text);
  });
  return () => {
    offFire();
    offNotices();
  };
}
