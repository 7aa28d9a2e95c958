import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { SETTINGS_KEY } from "../../app/settings";
import { AlertStore } from "./alerts";
import {
  ToastStore,
  TOAST_MS,
  formatAlertPrice,
  formatToastPrice,
  playAlertChime,
  requestNotificationPermission,
  setAudioFactoryForTests,
  setNotificationApiForTests,
  showSystemNotification,
  startAnnouncer,
  type NotificationApi,
} from "./announce";
import { postNotice } from "./notices";
import { MemoryStorage } from "../accounts/testkit";

let storage: MemoryStorage;

beforeEach(() => {
  storage = new MemoryStorage();
  setStorageForTests(storage);
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  setStorageForTests(undefined);
  setAudioFactoryForTests(null);
  setNotificationApiForTests(undefined);
});

/** A fake audio context recording each tone as [frequency, start, stop, peak volume]. */
function fakeAudio(state = "running") {
  const tones: number[][] = [];
  const ctx = {
    state,
    currentTime: 10,
    destination: {},
    resume: vi.fn(() => Promise.resolve()),
    createOscillator() {
      const t: number[] = [];
      tones.push(t);
      return {
        type: "",
        frequency: { setValueAtTime: (f: number, at: number) => t.push(f, at) },
        connect: () => {},
        start: () => {},
        stop: (at: number) => t.push(at),
      };
    },
    createGain() {
      return {
        gain: {
          setValueAtTime: () => {},
          exponentialRampToValueAtTime: (v: number) => {
            const t = tones[tones.length - 1];
            if (t.length === 2) t.push(v);
          },
        },
        connect: () => {},
      };
    },
  };
  const factory = vi.fn(() => ctx as unknown as AudioContext);
  return { ctx, tones, factory };
}

describe("chime", () => {
  it("plays 880 Hz then 660 Hz 0.14 s later at the clamped volume, one context kept", () => {
    const a = fakeAudio("suspended");
    setAudioFactoryForTests(a.factory);
    storage.data.set(SETTINGS_KEY, JSON.stringify({ alertVolume: 4 }));
    playAlertChime();
    playAlertChime();
    expect(a.factory).toHaveBeenCalledTimes(1);
    expect(a.ctx.resume).toHaveBeenCalled();
    expect(a.tones[0]).toEqual([880, 10, 1, 10.42]);
    expect(a.tones[1][0]).toBe(660);
    expect(a.tones[1][1]).toBeCloseTo(10.14);
    expect(a.tones).toHaveLength(4);
  });

  it("is silent with alertSound off or without audio support", () => {
    const a = fakeAudio();
    setAudioFactoryForTests(a.factory);
    storage.data.set(SETTINGS_KEY, JSON.stringify({ alertSound: false }));
    playAlertChime();
    expect(a.tones).toHaveLength(0);
    storage.data.clear();
    setAudioFactoryForTests(() => null);
    expect(() => playAlertChime()).not.toThrow();
    setAudioFactoryForTests(() => {
      throw new Error("no audio");
    });
    expect(() => playAlertChime()).not.toThrow();
  });
});

function fakeNotifications(permission: NotificationPermission, answer: NotificationPermission = "granted") {
  const shown: string[] = [];
  let p = permission;
  const api: NotificationApi = {
    permission: () => p,
    requestPermission: vi.fn(() => {
      p = answer;
      return Promise.resolve(answer);
    }),
    show: (t, b) => shown.push(`${t}|${b}`),
  };
  setNotificationApiForTests(api);
  return { api, shown };
}

describe("system notification", () => {
  it.each<[NotificationPermission, NotificationPermission, number]>([
    ["granted", "granted", 1],
    ["default", "granted", 1],
    ["default", "denied", 0],
    ["denied", "granted", 0],
  ])("permission %s, answer %s → %s shown", async (perm, answer, n) => {
    const f = fakeNotifications(perm, answer);
    showSystemNotification("T", "B");
    await vi.runAllTimersAsync();
    expect(f.shown).toHaveLength(n);
  });

  it("asks for permission only while undecided", () => {
    const f = fakeNotifications("denied");
    requestNotificationPermission();
    expect(f.api.requestPermission).not.toHaveBeenCalled();
    const g = fakeNotifications("default");
    requestNotificationPermission();
    expect(g.api.requestPermission).toHaveBeenCalledTimes(1);
    setNotificationApiForTests(null);
    expect(() => showSystemNotification("a", "b")).not.toThrow();
  });
});

describe("toasts and the announcer", () => {
  it("two alerts on one price: two chimes, notifications and toasts, gone after 9 s", () => {
    const alerts = new AlertStore();
    const toasts = new ToastStore();
    const chime = vi.fn();
    const notify = vi.fn();
    const stop = startAnnouncer({ alerts, toasts, chime, notify });
    alerts.setPrice("ES", 100);
    alerts.add("ES", 101);
    alerts.add("ES", 102.5);
    alerts.check("ES", 103);
    expect(chime).toHaveBeenCalledTimes(2);
    expect(notify.mock.calls).toEqual([
      ["ES price alert", "crossed 102.50"],
      ["ES price alert", "crossed 101.00"],
    ]);
    expect(toasts.list().map((t) => t.text)).toEqual(["crossed 102.50", "crossed 101.00"]);
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toasts.list()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toasts.list()).toHaveLength(0);
    stop();
  });

  it("a notice shows a toast and a notification without a chime", () => {
    const alerts = new AlertStore();
    const toasts = new ToastStore();
    const chime = vi.fn();
    const notify = vi.fn();
    const stop = startAnnouncer({ alerts, toasts, chime, notify });
    postNotice("market order failed", "insufficient buying power");
    expect(chime).not.toHaveBeenCalled();
    expect(notify).toHaveBeenCalledWith("market order failed", "insufficient buying power");
    expect(toasts.list()[0]).toMatchObject({ title: "market order failed", text: "insufficient buying power" });
    stop();
    postNotice("after stop", "x");
    expect(toasts.list()).toHaveLength(1);
  });

  it("dismiss removes a toast at once and stacks keep arrival order", () => {
    const toasts = new ToastStore();
    const cb = vi.fn();
    toasts.subscribe(cb);
    const a = toasts.add("a", "1");
    vi.advanceTimersByTime(1000);
    toasts.add("b", "2");
    toasts.dismiss(a.id);
    expect(toasts.list().map((t) => t.title)).toEqual(["b"]);
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toasts.list()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts.list()).toHaveLength(0);
    expect(cb).toHaveBeenCalledTimes(4);
  });
});

// At the instrument's own decimals: two would show a EURUSD or yen level that is not the one set.
describe("price text", () => {
  it.each<[string, number, string, string]>([
    ["ES", 5000.25, "5000.25", "5000.25"],
    ["EURUSD", 1.08537, "1.08537", "1.08537"],
    ["6J", 0.0065005, "0.0065005", "0.0065005"],
    ["GC", 2650.1, "2650.1", "2650.10"],
    ["CL", 70, "70.00", "70.00"],
    ["ZZZZZZ", 3, "3.00", "3.00"],
  ])("%s %s → panel %s, toast %s", (sym, p, panel, toast) => {
    expect(formatAlertPrice(sym, p)).toBe(panel);
    expect(formatToastPrice(sym, p)).toBe(toast);
  });
});
