// Page side of the desktop shell's bridge. The shell injects `window.__TICKVANE__` into its own top-level pages
// only; a plain browser (or a foreign frame) never has it, so `hasBridge()` is false there and every call rejects.
//
// Transport: each call is one POST to ipc://localhost/<command> with the JSON arguments as the body and the
// per-launch key in a header. The answer body is the JSON text (parsed here, never embedded in a script), an
// error status carries the rejection message. A large answer is handed over beforehand as a function argument
// and the answer body names it; lists of numeric records come packed (see `unpackRecords`). Events arrive
// through `__TICKVANE__._dispatch(event, payload)`.

export interface InjectedBridge {
  readonly key: string;
  readonly label: string;
  readonly ipc: string;
  /** True when the program runs under `--automation`, a driver steering its windows. */
  readonly automation?: boolean;
  _on(event: string, fn: (payload: unknown) => void): () => void;
  _dispatch(event: string, payload: unknown): void;
  /** A large answer handed over ahead of its call's answer: JSON text (`k` empty) or packed records. */
  _take(id: string): BulkAnswer | undefined;
  /**
   * Asks to be told the ticket of the large answer to the call sent with `X-Tickvane-Call: call` as soon as it
   * lands, before the call's own answer comes. Returns the remover.
   */
  _await?(call: string, fn: (ticket: string) => void): () => void;
}

export interface BulkAnswer {
  /** JSON text, or with `k` the base64 of the packed columns (see `unpackRecords`). */
  d: string;
  /** The records' keys as a JSON array text; empty when `d` is JSON text. */
  k: string;
}

declare global {
  interface Window {
    __TICKVANE__?: InjectedBridge;
  }
}

const PREVIEW_REJECTION = "Desktop app only";
const BULK_TYPE = "application/x-tickvane-bulk";

function injected(): InjectedBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TICKVANE__;
}

/** True only inside the desktop shell's own top-level page. */
export function hasBridge(): boolean {
  return injected() !== undefined;
}

/** True only inside the desktop shell's page when the program runs under `--automation`. */
export function underAutomation(): boolean {
  return injected()?.automation === true;
}

// Calls are named from a random start of each page's own: a large answer to a call of the page before a reload
// may still land in this one, and must not be taken for a call of this page.
let calls = randomStart();

function randomStart(): number {
  const w = new Uint32Array(2);
  if (typeof crypto !== "undefined" && crypto.getRandomValues) crypto.getRandomValues(w);
  else for (let i = 0; i < 2; i++) w[i] = Math.floor(Math.random() * 2 ** 32);
  // Below 2^52, so every name stays an exact integer of at most 16 digits.
  return (w[0] & 0xfffff) * 2 ** 32 + w[1];
}

interface Answer {
  ok: boolean;
  bulk: boolean;
  text: string;
}

async function answerOf(b: InjectedBridge, cmd: string, args: Record<string, unknown> | undefined, headers: Record<string, string>): Promise<Answer> {
  let res: Response;
  try {
    res = await fetch(b.ipc + encodeURIComponent(cmd), { method: "POST", body: JSON.stringify(args ?? {}), headers });
  } catch (e) {
    throw `bridge unreachable: ${String(e)}`;
  }
  const text = await res.text();
  return { ok: res.ok, bulk: !!res.headers.get("Content-Type")?.startsWith(BULK_TYPE), text };
}

function takeBulk<T>(b: InjectedBridge, ticket: string, cmd: string): T {
  const data = b._take(ticket);
  if (data === undefined) throw `bridge: answer ${ticket} of ${cmd} never arrived`;
  return (data.k ? unpackRecords(JSON.parse(data.k) as string[], data.d) : JSON.parse(data.d)) as T;
}

/** Calls a back-end command (or a plug-in command "plugin:group|command"); rejects with the message text. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = injected();
  if (!b) throw PREVIEW_REJECTION;
  const headers: Record<string, string> = { "Content-Type": "application/json", "X-Tickvane-Key": b.key };
  // A large answer is taken as soon as it lands: its call's answer, which only names it, comes a main-loop turn
  // or more later (many, while the page is busy).
  let landed: Promise<string> | undefined;
  let forget = () => {};
  if (b._await) {
    const call = String(++calls);
    headers["X-Tickvane-Call"] = call;
    landed = new Promise((res) => (forget = b._await!(call, res)));
  }
  const reply = answerOf(b, cmd, args, headers);
  let first: string | Answer;
  try {
    first = landed ? await Promise.race([landed, reply]) : await reply;
  } catch (e) {
    forget();
    throw e;
  }
  if (typeof first === "string") {
    reply.catch(() => {});
    return takeBulk<T>(b, first, cmd);
  }
  forget();
  if (!first.ok) throw first.text;
  // A large answer was handed to the page beforehand; the answer names it.
  if (first.bulk) return takeBulk<T>(b, first.text, cmd);
  return (first.text === "" ? null : JSON.parse(first.text)) as T;
}

type Base64Decoder = { fromBase64?: (text: string) => Uint8Array };
type Base64Writer = { setFromBase64?: (this: Uint8Array, text: string) => { read: number; written: number } };

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as Base64Decoder).fromBase64;
  if (native) return native(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

const SCALE = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9];
const RAW = 255;
// Mode FACTOR + k: the steps at scale k share a factor, sent once before them (a varint below 2^31).
const FACTOR = 16;

/**
 * The records of a packed answer, the same values JSON.parse gives for their text: one object per row with the
 * keys in order. The data is column by column: a mode byte, then either zigzag varint steps of value × 10^mode,
 * the same times a factor (mode 16 + k, the factor a varint ahead of the steps) or (mode 255) raw little-endian
 * doubles, where a NaN stands for null.
 */
export function unpackRecords(keys: readonly string[], data: string): Record<string, number | null>[] {
  return records(keys, columns(packedBytes(data), keys.length));
}

// The bytes and the values of an answer go into buffers the page keeps for the next one (as large as the largest
// so far): a page takes many large answers, and fresh buffers of their size cost more than their decoding.
let bytesKept = new Uint8Array(0);
let valuesKept = new Float64Array(0);

// The bytes of the base64 `text`, written into the kept buffer where the engine can.
function packedBytes(text: string): Uint8Array {
  const write = (Uint8Array.prototype as unknown as Base64Writer).setFromBase64;
  const most = Math.ceil(text.length / 4) * 3;
  if (!write || !(most < 2 ** 30)) return fromBase64(text);
  if (bytesKept.length < most) bytesKept = new Uint8Array(most);
  const r = write.call(bytesKept, text);
  return r.read === text.length ? bytesKept.subarray(0, r.written) : fromBase64(text);
}

function keptValues(n: number): Float64Array {
  if (valuesKept.length < n) valuesKept = new Float64Array(n);
  return valuesKept.subarray(0, n);
}

// The values row by row, each column written down its rows. Small loops of their own and varints read inline:
// the engine compiles them far better than one large function or a helper closing over the position. Data that
// ends early (never sent by the shell) reads as NaN, so null, from there on.
function columns(b: Uint8Array, width: number): Float64Array {
  let p = 0;
  let rows = 0;
  for (let m = 1, c = 128; c & 128; m *= 128) {
    c = b[p++];
    rows += (c & 127) * m;
  }
  const values = keptValues(rows * width);
  for (let q = 0; q < width; q++) {
    const mode = b[p++];
    if (mode === RAW) {
      if (p + rows * 8 > b.length) throw new RangeError("packed answer: a column runs past its end");
      const view = new DataView(b.buffer, b.byteOffset + p, rows * 8);
      for (let r = 0, j = q; r < rows; r++, j += width) values[j] = view.getFloat64(r * 8, true);
      p += rows * 8;
      continue;
    }
    let g = 1;
    if (mode >= FACTOR) {
      g = 0;
      for (let m = 1, c = 128; c & 128; m *= 128) {
        c = b[p++];
        g += (c & 127) * m;
      }
    }
    p = steps(b, p, values, q, width, g, SCALE[mode >= FACTOR ? mode - FACTOR : mode]);
  }
  return values;
}

// One column of steps from byte p: each a zigzag varint (0, -1, 1, -2 … as 0, 1, 2, 3 …, seven bits a byte,
// the low ones first, a set top bit saying more follow); the value is the running sum of step × g, over
// `scale`. Its values go to values[q], values[q + width] … ; returns where the column ended.
function steps(b: Uint8Array, p: number, values: Float64Array, q: number, width: number, g: number, scale: number): number {
  let n = 0;
  const end = values.length;
  for (let j = q; j < end; j += width) {
    let z = b[p++];
    if (z < 128) {
      // One byte, the usual step, in integer arithmetic: z >>> 1, negated (as ~) where z is odd. 0 - (z & 1)
      // and not -(z & 1), which is minus zero, a double, for every even z.
      n += ((z >>> 1) ^ (0 - (z & 1))) * g;
    } else if (z >= 128) {
      z &= 127;
      for (let m = 128, c = 128; c & 128; m *= 128) {
        c = b[p++];
        z += (c & 127) * m;
      }
      n += (z % 2 ? -(z + 1) / 2 : z / 2) * g;
    } else {
      n = NaN;
    }
    values[j] = n / scale;
  }
  return p;
}

const orNull = (v: number): number | null => (v === v ? v : null);

// Bars, the one large answer the page takes many of, are built with their keys written out: the engine caches
// named stores even before it has compiled the loop, where stores under keys held in variables stay slow (in
// WebKit 10-20 ms against 1-5 ms for a month of minute bars).
const BAR_KEYS = "time,open,high,low,close,volume";

function bars(values: Float64Array): Record<string, number | null>[] {
  const rows = values.length / 6;
  const out = new Array<Record<string, number | null>>(rows);
  for (let r = 0, j = 0; r < rows; r++, j += 6) {
    out[r] = {
      time: orNull(values[j]),
      open: orNull(values[j + 1]),
      high: orNull(values[j + 2]),
      low: orNull(values[j + 3]),
      close: orNull(values[j + 4]),
      volume: orNull(values[j + 5]),
    };
  }
  return out;
}

// Each of the first eight keys is written at a place of its own in the code, where the engine learns the one
// key it sees and builds every record the fast way; further keys share one place.
function records(keys: readonly string[], values: Float64Array): Record<string, number | null>[] {
  if (keys.join() === BAR_KEYS) return bars(values);
  const w = keys.length;
  const rows = w ? values.length / w : 0;
  const [k0, k1, k2, k3, k4, k5, k6, k7] = keys;
  const out = new Array<Record<string, number | null>>(rows);
  for (let r = 0, j = 0; r < rows; r++, j += w) {
    const rec: Record<string, number | null> = {};
    rec[k0] = orNull(values[j]);
    if (w > 1) rec[k1] = orNull(values[j + 1]);
    if (w > 2) rec[k2] = orNull(values[j + 2]);
    if (w > 3) rec[k3] = orNull(values[j + 3]);
    if (w > 4) rec[k4] = orNull(values[j + 4]);
    if (w > 5) rec[k5] = orNull(values[j + 5]);
    if (w > 6) rec[k6] = orNull(values[j + 6]);
    if (w > 7) rec[k7] = orNull(values[j + 7]);
    for (let q = 8; q < w; q++) rec[keys[q]] = orNull(values[j + q]);
    out[r] = rec;
  }
  return out;
}

/** Calls a plug-in command of the shell: `plugin(group, command, args)` sends "plugin:group|command". */
export function plugin<T = unknown>(group: string, command: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:${group}|${command}`, args);
}

/**
 * Listens to an application-wide event. Resolves once the shell delivers the event to this page; the
 * resolved function removes the listener.
 */
export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<() => void> {
  const b = injected();
  if (!b) throw PREVIEW_REJECTION;
  const off = b._on(event, cb as (payload: unknown) => void);
  try {
    await plugin("event", "listen", { event });
  } catch (e) {
    off();
    throw e;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    off();
    plugin("event", "unlisten", { event }).catch(() => {});
  };
}

/** Sends an application-wide event to every window (this one included). */
export function emit(event: string, payload?: unknown): Promise<void> {
  return plugin<void>("event", "emit", { event, payload: payload ?? null });
}

/** Sends an event to one window only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return plugin<void>("event", "emit_to", { target: label, event, payload: payload ?? null });
}

// ---- windows ------------------------------------------------------------------------------------------------

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export interface AppWindow {
  readonly label: string;
  close(): Promise<void>;
  destroy(): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  startDragging(): Promise<void>;
  onResized(cb: (size: PhysicalSize) => void): Promise<() => void>;
  onCloseRequested(cb: (ev: CloseRequestedEvent) => void | Promise<void>): Promise<() => void>;
}

const RESIZED = "tickvane://resized";
const CLOSE_REQUESTED = "tickvane://close-requested";

/** The label of the window this page runs in ("main", "indicator-editor"), or null outside the shell. */
export function currentWindowLabel(): string | null {
  return injected()?.label ?? null;
}

/** Handle on the window this page runs in. Its calls reject in preview mode. */
export function currentWindow(): AppWindow {
  return windowHandle(currentWindowLabel() ?? "main", true);
}

/** Handle on another window by label (for example the main window destroying the editor window). */
export function getWindow(label: string): AppWindow {
  return windowHandle(label, label === currentWindowLabel());
}

function windowHandle(label: string, own: boolean): AppWindow {
  const call = <T = void>(command: string) => plugin<T>("window", command, { label });
  const ownOnly = (): Promise<() => void> => Promise.reject("only a window's own page listens to its events");
  return {
    label,
    close: () => call("close"),
    destroy: () => call("destroy"),
    minimize: () => call("minimize"),
    maximize: () => call("maximize"),
    unmaximize: () => call("unmaximize"),
    toggleMaximize: () => call("toggle_maximize"),
    isMaximized: () => call<boolean>("is_maximized"),
    startDragging: () => call("start_dragging"),
    onResized: (cb) => (own ? listen<PhysicalSize>(RESIZED, cb) : ownOnly()),
    onCloseRequested: (cb) =>
      own
        ? listen<null>(CLOSE_REQUESTED, async () => {
            let prevented = false;
            await cb({ preventDefault: () => (prevented = true) });
            if (!prevented) await call("destroy");
          })
        : ownOnly(),
  };
}

export const closeWindow = () => currentWindow().close();
export const minimizeWindow = () => currentWindow().minimize();
export const toggleMaximizeWindow = () => currentWindow().toggleMaximize();
export const isWindowMaximized = () => currentWindow().isMaximized();
export const startDragging = () => currentWindow().startDragging();

const NO_DRAG = "button, input, select, textarea, a, [contenteditable], [data-no-drag]";

interface DragEventLike {
  button: number;
  detail: number;
  target: EventTarget | null;
  preventDefault(): void;
}

/**
 * Makes every element marked `data-drag-region` the window's title bar: a primary-button press starts a window
 * drag, a double click toggles maximised. Controls inside the region keep their clicks. Returns a remover;
 * outside the shell it does nothing.
 */
export function installDragRegions(root: Pick<Document, "addEventListener" | "removeEventListener"> = document): () => void {
  if (!hasBridge()) return () => {};
  const onDown = (ev: DragEventLike) => {
    const el = ev.target as Element | null;
    if (ev.button !== 0 || !el || typeof el.closest !== "function") return;
    if (!el.closest("[data-drag-region]") || el.closest(NO_DRAG)) return;
    ev.preventDefault();
    const w = currentWindow();
    (ev.detail === 2 ? w.toggleMaximize() : w.startDragging()).catch(() => {});
  };
  const listener = onDown as unknown as EventListener;
  root.addEventListener("mousedown", listener);
  return () => root.removeEventListener("mousedown", listener);
}

export interface WindowOptions {
  label: string;
  /** An application-relative page address, for example "index.html?view=editor". */
  url: string;
  title?: string;
  width?: number;
  height?: number;
}

/** Opens a new window; resolves once the shell has created it. */
export function createWindow(opts: WindowOptions): Promise<void> {
  return plugin<void>("webview", "create_webview_window", {
    options: {
      label: opts.label,
      url: opts.url,
      title: opts.title ?? "tickvane",
      width: opts.width ?? 1200,
      height: opts.height ?? 800,
    },
  });
}

// ---- self-update and process --------------------------------------------------------------------------------

export interface Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  download(): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(): Promise<void>;
}

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** Asks the update service for a newer version; null when there is none. */
export async function checkUpdate(): Promise<Update | null> {
  const meta = await plugin<UpdateMetadata | null>("updater", "check", {});
  if (!meta) return null;
  const rid = meta.rid;
  return {
    version: meta.version,
    currentVersion: meta.currentVersion,
    date: meta.date,
    body: meta.body,
    download: () => plugin<void>("updater", "download", { rid }),
    install: () => plugin<void>("updater", "install", { rid }),
    downloadAndInstall: () => plugin<void>("updater", "download_and_install", { rid }),
  };
}

/** Ends the process after the back end's exit steps and starts it again. */
export function relaunch(): Promise<void> {
  return plugin<void>("process", "restart", {});
}

/** Ends the process with `code` after the back end's exit steps. */
export function exitApp(code = 0): Promise<void> {
  return plugin<void>("process", "exit", { code });
}
