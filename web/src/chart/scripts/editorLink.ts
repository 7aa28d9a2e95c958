// The exchange between a chart pane and the detached indicator-editor window. The events are application-wide,
// so every pane hears every event; and record ids repeat across panes (they all start from the same stored
// list). The pane that detached the editor therefore hands the window a token of its own in `editor:init`, the
// window sends it back with every event, and a pane acts only on events carrying its token. Plain logic over an
// injected bus, so the rules are tested without windows.

export const EDITOR_LABEL = "indicator-editor";
export const EDITOR_URL = "index.html?view=editor";
export const EDITOR_WIDTH = 560;
export const EDITOR_HEIGHT = 440;
export const DETACH_FAILED = "detach editor failed";

export const EV = {
  ready: "editor:ready",
  init: "editor:init",
  source: "editor:source",
  error: "editor:error",
  save: "editor:save",
  closing: "editor:closing",
} as const;

export interface EditorInit {
  id: string;
  name: string;
  source: string;
  token: string;
}
export interface EditorSource {
  id: string;
  source: string;
  token?: string;
}
export interface EditorError {
  id: string;
  error: string | null;
  token: string;
}

export interface WindowSpec {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
}

/** What the link needs of the desktop shell. */
export interface EditorBus {
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  createWindow(spec: WindowSpec): Promise<void>;
  destroyWindow(label: string): Promise<void>;
  warn(text: string): void;
}

export interface OpenRecord {
  id: string;
  name: string;
  source: string;
}

/** What the link asks of its pane. */
export interface PaneSide {
  /** The record open in the editor, or null. */
  open(): OpenRecord | null;
  /** The last run's error text of a record, or null. */
  errorOf(id: string): string | null;
  /** Sets the source of the pane's record of that id, when it has one. */
  setSource(id: string, source: string): void;
  /** Saves the open record as a saved script. */
  save(): void;
  /** Told whenever the detached state changes. */
  detachedChanged(detached: boolean): void;
}

/**
 * Sends events one after another: each emit is a request of its own, and two in flight may reach the shell
 * in either order, so a Save could overtake the last edits. Edits still waiting are folded into the newest.
 */
class SerialEmitter {
  private readonly queue: [string, unknown][] = [];
  private idle: Promise<void> = Promise.resolve();
  private running = false;

  constructor(private readonly bus: EditorBus) {}

  send(event: string, payload: unknown): Promise<void> {
    const last = this.queue[this.queue.length - 1];
    if (event === EV.source && last && last[0] === EV.source) last[1] = payload;
    else this.queue.push([event, payload]);
    if (!this.running) this.idle = this.pump();
    return this.idle;
  }

  private async pump(): Promise<void> {
    this.running = true;
    while (this.queue.length) {
      const [event, payload] = this.queue.shift()!;
      await this.bus.emit(event, payload).catch(() => {});
    }
    this.running = false;
  }
}

let tokenCounter = 0;

function newToken(): string {
  const rnd = globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  return `pane-${++tokenCounter}-${rnd}`;
}

function field(p: unknown, k: string): unknown {
  return p && typeof p === "object" ? (p as Record<string, unknown>)[k] : undefined;
}

/** One pane's end of the exchange. */
export class PaneEditorLink {
  readonly token = newToken();
  private detachedNow = false;
  private creating = false;
  private disposed = false;
  private readonly removers: (() => void)[] = [];
  private readonly out: SerialEmitter;

  constructor(private readonly bus: EditorBus, private readonly pane: PaneSide) {
    this.out = new SerialEmitter(bus);
    const on = (event: string, cb: (p: unknown) => void) => {
      this.bus.listen(event, cb).then(
        (off) => (this.disposed ? off() : this.removers.push(off)),
        () => {},
      );
    };
    on(EV.ready, () => {
      if (this.detachedNow) this.sendInit();
    });
    on(EV.source, (p) => {
      if (!this.mine(p)) return;
      const id = field(p, "id");
      const source = field(p, "source");
      if (typeof id === "string" && typeof source === "string") this.pane.setSource(id, source);
    });
    on(EV.save, (p) => {
      if (this.mine(p) && this.pane.open()) this.pane.save();
    });
    on(EV.closing, (p) => {
      if (this.mine(p)) this.setDetached(false);
    });
  }

  get detached(): boolean {
    return this.detachedNow;
  }

  /** Opens the editor window for the open record; a failure leaves the editor docked. */
  async detach(): Promise<void> {
    const rec = this.pane.open();
    if (!rec || this.detachedNow || this.creating || this.disposed) return;
    this.creating = true;
    try {
      await this.bus.createWindow({
        label: EDITOR_LABEL, url: EDITOR_URL, title: `Editor · ${rec.name}`, width: EDITOR_WIDTH, height: EDITOR_HEIGHT,
      });
    } catch {
      this.bus.warn(DETACH_FAILED);
      return;
    } finally {
      this.creating = false;
    }
    if (this.disposed) {
      this.bus.destroyWindow(EDITOR_LABEL).catch(() => {});
      return;
    }
    this.setDetached(true);
    this.sendInit();
  }

  /** Destroys the window (a failure is ignored) and shows the dock again. */
  reattach(): void {
    if (!this.detachedNow) return;
    this.bus.destroyWindow(EDITOR_LABEL).catch(() => {});
    this.setDetached(false);
  }

  /** The record open in the editor changed (or the editor was closed). */
  openChanged(): void {
    if (!this.detachedNow) return;
    if (this.pane.open()) this.sendInit();
    else this.reattach();
  }

  /** A batch changed the scripts' errors: the window hears the open record's error again. */
  errorsChanged(): void {
    if (this.detachedNow) this.sendError();
  }

  /** The pane is going: its window goes with it. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.detachedNow) {
      this.detachedNow = false;
      this.bus.destroyWindow(EDITOR_LABEL).catch(() => {});
    }
    for (const off of this.removers.splice(0)) off();
  }

  private mine(p: unknown): boolean {
    return this.detachedNow && field(p, "token") === this.token;
  }

  private setDetached(v: boolean): void {
    if (this.detachedNow === v) return;
    this.detachedNow = v;
    this.pane.detachedChanged(v);
  }

  private sendInit(): void {
    const rec = this.pane.open();
    if (!rec) return;
    const init: EditorInit = { id: rec.id, name: rec.name, source: rec.source, token: this.token };
    void this.out.send(EV.init, init);
    this.sendError();
  }

  private sendError(): void {
    const rec = this.pane.open();
    if (!rec) return;
    const err: EditorError = { id: rec.id, error: this.pane.errorOf(rec.id), token: this.token };
    void this.out.send(EV.error, err);
  }
}

export interface WindowView {
  id: string | null;
  name: string;
  source: string;
  error: string | null;
}

/** The editor window's end: it follows the pane whose token came with the first `editor:init`. */
export class WindowEditorLink {
  private token: string | null = null;
  private view: WindowView = { id: null, name: "Editor", source: "", error: null };
  private readonly removers: (() => void)[] = [];
  private disposed = false;
  private readonly out: SerialEmitter;

  constructor(private readonly bus: EditorBus, private readonly changed: (v: WindowView) => void) {
    this.out = new SerialEmitter(bus);
  }

  get state(): WindowView {
    return this.view;
  }

  /** Registers the listeners, then tells the panes the window is ready. */
  async start(): Promise<void> {
    const on = async (event: string, cb: (p: unknown) => void) => {
      const off = await this.bus.listen(event, cb);
      if (this.disposed) off();
      else this.removers.push(off);
    };
    await Promise.all([
      on(EV.init, (p) => {
        const token = field(p, "token");
        const id = field(p, "id");
        if (typeof token !== "string" || typeof id !== "string") return;
        if (this.token !== null && token !== this.token) return;
        this.token = token;
        const name = field(p, "name");
        const source = field(p, "source");
        this.set({
          id,
          name: typeof name === "string" ? name : "",
          source: typeof source === "string" ? source : "",
          error: id === this.view.id ? this.view.error : null,
        });
      }),
      on(EV.error, (p) => {
        if (this.token === null || field(p, "token") !== this.token || field(p, "id") !== this.view.id) return;
        const e = field(p, "error");
        this.set({ ...this.view, error: typeof e === "string" ? e : null });
      }),
    ]);
    if (!this.disposed) await this.out.send(EV.ready, {});
  }

  /** An edit in the window's text. */
  edit(source: string): void {
    this.set({ ...this.view, source });
    if (this.view.id === null || this.token === null) return;
    const p: EditorSource = { id: this.view.id, source, token: this.token };
    void this.out.send(EV.source, p);
  }

  save(): void {
    if (this.token === null) return;
    void this.out.send(EV.save, { token: this.token });
  }

  /** The user asked to close the window. */
  closing(): Promise<void> {
    return this.out.send(EV.closing, { token: this.token });
  }

  dispose(): void {
    this.disposed = true;
    for (const off of this.removers.splice(0)) off();
  }

  private set(v: WindowView): void {
    this.view = v;
    this.changed(v);
  }
}
