import { describe, expect, it } from "vitest";
import { DETACH_FAILED, EDITOR_LABEL, EV, PaneEditorLink, WindowEditorLink, type EditorBus, type OpenRecord, type PaneSide, type WindowSpec, type WindowView } from "./editorLink";

/** One application: every emit reaches every listener of every window, as the shell's events do. */
class FakeShell {
  listeners = new Map<string, Set<(p: unknown) => void>>();
  sent: [string, unknown][] = [];
  windows = new Set<string>();
  created: WindowSpec[] = [];
  destroyed: string[] = [];
  warnings: string[] = [];
  failCreate = false;
  /** Each emit is delivered after a delay of its own, as separate requests to the shell may be. */
  jitter = false;

  bus(): EditorBus {
    return {
      listen: async (event, cb) => {
        let s = this.listeners.get(event);
        if (!s) this.listeners.set(event, (s = new Set()));
        const fn = (p: unknown) => cb(p);
        s.add(fn);
        return () => s.delete(fn);
      },
      emit: async (event, payload) => {
        if (this.jitter) await new Promise((r) => setTimeout(r, Math.floor(Math.random() * 4)));
        this.sent.push([event, payload]);
        for (const fn of [...(this.listeners.get(event) ?? [])]) fn(JSON.parse(JSON.stringify(payload ?? null)));
      },
      createWindow: async (spec) => {
        if (this.failCreate || this.windows.has(spec.label)) throw "a window with that label already exists";
        this.windows.add(spec.label);
        this.created.push(spec);
      },
      destroyWindow: async (label) => {
        this.destroyed.push(label);
        if (!this.windows.delete(label)) throw "window not found";
      },
      warn: (t) => this.warnings.push(t),
    };
  }

  count(event: string): number {
    return this.sent.filter(([e]) => e === event).length;
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

/** A pane with the same stored list as every other pane (ids repeat), one record open. */
class FakePane implements PaneSide {
  list: OpenRecord[] = [
    { id: "ind_0", name: "EMA ribbon", source: "plot(close)" },
    { id: "ind_1", name: "RSI", source: "plot(rsi(close, 14))" },
  ];
  openId: string | null = "ind_0";
  saves: { name: string; source: string }[] = [];
  detachedSeen: boolean[] = [];
  errors = new Map<string, string>();
  link: PaneEditorLink;

  constructor(shell: FakeShell) {
    this.link = new PaneEditorLink(shell.bus(), this);
  }
  open() {
    return this.list.find((r) => r.id === this.openId) ?? null;
  }
  errorOf(id: string) {
    return this.errors.get(id) ?? null;
  }
  setSource(id: string, source: string) {
    this.list = this.list.map((r) => (r.id === id ? { ...r, source } : r));
  }
  save() {
    const r = this.open()!;
    this.saves.push({ name: r.name, source: r.source });
  }
  detachedChanged(d: boolean) {
    this.detachedSeen.push(d);
  }
  remove(id: string) {
    this.list = this.list.filter((r) => r.id !== id);
    if (this.openId === id) this.openId = null;
    this.link.openChanged();
  }
}

async function setup() {
  const shell = new FakeShell();
  const a = new FakePane(shell);
  const b = new FakePane(shell);
  await tick();
  return { shell, a, b };
}

async function openWindow(shell: FakeShell) {
  const views: WindowView[] = [];
  const win = new WindowEditorLink(shell.bus(), (v) => views.push(v));
  await win.start();
  await tick();
  return { win, views };
}

describe("editor window exchange", () => {
  it("detaches with the record open: the window spec, and the first init the window takes carries that record", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    expect(shell.created).toEqual([{ label: EDITOR_LABEL, url: "index.html?view=editor", title: "Editor · EMA ribbon", width: 560, height: 440 }]);
    expect(a.link.detached).toBe(true);
    expect(a.detachedSeen).toEqual([true]);
    // The window registers after the pane's init on detaching went out; its ready brings the init again.
    const { win } = await openWindow(shell);
    expect(win.state).toEqual({ id: "ind_0", name: "EMA ribbon", source: "plot(close)", error: null });
  });

  it("only the detaching pane answers ready, takes the window's edits and saves", async () => {
    const { shell, a, b } = await setup();
    b.openId = "ind_0"; // the other pane has a record of the same id open in its dock
    await a.link.detach();
    const { win } = await openWindow(shell);
    const inits = shell.sent.filter(([e]) => e === EV.init).map(([, p]) => (p as { token: string }).token);
    expect(new Set(inits)).toEqual(new Set([a.link.token]));

    win.edit("plot(open)");
    await tick();
    expect(a.list[0].source).toBe("plot(open)");
    expect(b.list[0].source).toBe("plot(close)");

    win.save();
    await tick();
    expect(a.saves).toEqual([{ name: "EMA ribbon", source: "plot(open)" }]);
    expect(b.saves).toEqual([]);
  });

  it("events without the pane's token are ignored, even with a matching id", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    const bus = shell.bus();
    await bus.emit(EV.source, { id: "ind_0", source: "stray" });
    await bus.emit(EV.source, { id: "ind_0", source: "stray", token: "someone-else" });
    await bus.emit(EV.save, {});
    await bus.emit(EV.closing, { token: "someone-else" });
    await tick();
    expect(a.list[0].source).toBe("plot(close)");
    expect(a.saves).toEqual([]);
    expect(a.link.detached).toBe(true);
  });

  it("closing the window re-docks the pane that detached it; a pane not detached never answers ready", async () => {
    const { shell, a, b } = await setup();
    await a.link.detach();
    const { win } = await openWindow(shell);
    await win.closing();
    await tick();
    expect(a.link.detached).toBe(false);
    expect(a.detachedSeen).toEqual([true, false]);
    shell.sent = [];
    await shell.bus().emit(EV.ready, {});
    await tick();
    expect(shell.count(EV.init)).toBe(0);
    expect(b.link.detached).toBe(false);
  });

  it("removing the open record destroys the window; switching records sends the new one", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    const { win } = await openWindow(shell);
    a.openId = "ind_1";
    a.errors.set("ind_1", "line 1: rsi needs a period");
    a.link.openChanged();
    await tick();
    expect(win.state).toEqual({ id: "ind_1", name: "RSI", source: "plot(rsi(close, 14))", error: "line 1: rsi needs a period" });
    a.remove("ind_1");
    await tick();
    expect(shell.destroyed).toEqual([EDITOR_LABEL]);
    expect(shell.windows.size).toBe(0);
    expect(a.link.detached).toBe(false);
  });

  it("the pane going destroys its window and stops listening", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    a.link.dispose();
    expect(shell.destroyed).toEqual([EDITOR_LABEL]);
    await shell.bus().emit(EV.ready, {});
    await tick();
    expect(shell.sent.filter(([e]) => e === EV.init)).toHaveLength(1); // only the one sent on detaching
  });

  it("a failed window creation warns and stays docked; a second pane cannot take the one window", async () => {
    const { shell, a, b } = await setup();
    shell.failCreate = true;
    await a.link.detach();
    expect(a.link.detached).toBe(false);
    expect(shell.warnings).toEqual([DETACH_FAILED]);
    shell.failCreate = false;
    await a.link.detach();
    await b.link.detach();
    expect([a.link.detached, b.link.detached]).toEqual([true, false]);
    expect(shell.warnings).toEqual([DETACH_FAILED, DETACH_FAILED]);
  });

  it("re-attach destroys the window and ignores a failure to do so", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    shell.windows.clear(); // the window already went
    a.link.reattach();
    await tick();
    expect(a.link.detached).toBe(false);
    expect(shell.destroyed).toEqual([EDITOR_LABEL]);
  });

  it("edits typed fast and a Save right after reach the pane in order, however the requests interleave", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    const { win } = await openWindow(shell);
    shell.jitter = true;
    const text = "plot(ema(close, 30));";
    for (let i = 1; i <= text.length; i++) win.edit(text.slice(0, i));
    win.save();
    await win.closing();
    expect(a.list[0].source).toBe(text);
    expect(a.saves).toEqual([{ name: "EMA ribbon", source: text }]);
    expect(a.link.detached).toBe(false);
    // Edits waiting behind one in flight are folded into the newest.
    expect(shell.count(EV.source)).toBeLessThan(text.length);
  });

  it("the window shows errors for its current record only and hears the open record's error whenever the errors change", async () => {
    const { shell, a } = await setup();
    await a.link.detach();
    const { win } = await openWindow(shell);
    a.errors.set("ind_0", "boom");
    a.link.errorsChanged();
    await tick();
    expect(win.state.error).toBe("boom");
    await shell.bus().emit(EV.error, { id: "ind_1", error: "other", token: a.link.token });
    await shell.bus().emit(EV.error, { id: "ind_0", error: "forged", token: "nope" });
    expect(win.state.error).toBe("boom");
    a.errors.delete("ind_0");
    a.link.errorsChanged();
    await tick();
    expect(win.state.error).toBeNull();
  });
});
