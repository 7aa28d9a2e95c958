// A stand-in for the command bridge in unit tests of desktop code paths:
//   vi.mock("./ipc", async () => (await import("./fakeIpc")).fakeIpcModule());
// Handlers answer commands by name; emit() delivers back-end events to the listeners installed.

type Handler = (args: Record<string, unknown>) => unknown;
type Cb = (payload: unknown) => void;

export interface FakeIpc {
  handlers: Map<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  listeners: Map<string, Set<Cb>>;
  /** While set, listen() resolves only when this promise does. */
  listenGate: Promise<void> | null;
  on(cmd: string, h: Handler): void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listenerCount(event: string): number;
  reset(): void;
}

export const fake: FakeIpc = {
  handlers: new Map(),
  calls: [],
  listeners: new Map(),
  listenGate: null,
  on(cmd, h) {
    this.handlers.set(cmd, h);
  },
  emit(event, payload) {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(payload);
  },
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
  listenerCount(event) {
    return this.listeners.get(event)?.size ?? 0;
  },
  reset() {
    this.handlers.clear();
    this.calls = [];
    this.listeners.clear();
    this.listenGate = null;
  },
};

export function fakeIpcModule() {
  return {
    isDesktop: true,
    PREVIEW_MESSAGE: "Desktop app only",
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      fake.calls.push({ cmd, args });
      const h = fake.handlers.get(cmd);
      if (!h) return Promise.reject(`no handler for ${cmd}`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : e);
      }
    },
    listen: async (event: string, cb: Cb) => {
      if (fake.listenGate) await fake.listenGate;
      let set = fake.listeners.get(event);
      if (!set) fake.listeners.set(event, (set = new Set()));
      const mine = (p: unknown) => cb(p);
      set.add(mine);
      return () => {
        fake.listeners.get(event)?.delete(mine);
      };
    },
    emit: () => Promise.resolve(),
  };
}
