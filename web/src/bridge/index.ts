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
const MAX_FACTOR = 0x7fffffff;

/**
 * The records of a packed answer, the same values JSON.parse gives for their text: one object per row with the
 * keys in order. The data is column by column: a mode byte, then either zigzag varint steps of value × 10^mode,
 * the same times a factor (mode 16 + k, the factor a varint ahead of the steps) or (mode 255) raw little-endian
 * doubles, where a NaN stands for null.
 */
export function unpackRecords(keys: readonly string[], data: string): Record<string, number | null>[] {
  const values = wasmColumns(data, keys.length);
  return records(keys, values ?? columns(fromBase64(data), keys.length));
}

// The column decoder in WebAssembly: a page takes each large answer once, while the engine still runs the script
// loop below in its interpreter (10-40 ms for a month of minute bars), where this runs compiled from the start.
// Its two functions, as text (bytes below, assembled by `decoderModule`):
//   steps(p, out, rows, stride, scale: f64, g) -> p  rows zigzag varints from p: n += step * g, n / scale at out
//   raw(p, out, rows, stride) -> p                 rows little-endian doubles from p copied to out
// out advances by stride bytes a row; both return where the column ended. The memory is exported as "mem".
const uleb = (n: number): number[] => {
  const out: number[] = [];
  for (; n >= 128; n >>>= 7) out.push((n & 127) | 128);
  return [...out, n];
};
const section = (id: number, body: number[]): number[] => [id, ...uleb(body.length), ...body];
const vec = (items: number[][]): number[] => [...uleb(items.length), ...items.flat()];
const name = (s: string): number[] => [s.length, ...Array.from(s, (c) => c.charCodeAt(0))];
const I32 = 0x7f, I64 = 0x7e, F64 = 0x7c;

function decoderModule(): Uint8Array {
  // Opcodes, as named in the WebAssembly text format.
  const [block, loop, end, brIf, get, set, tee] = [0x02, 0x03, 0x0b, 0x0d, 0x20, 0x21, 0x22];
  const [load8u, f64load, f64store, i32c, i64c] = [0x2d, 0x2b, 0x39, 0x41, 0x42];
  const [i32eqz, i32ltu, i32add, i32and] = [0x45, 0x49, 0x6a, 0x71];
  const [i64add, i64sub, i64mul, i64and, i64or, i64xor, i64shl, i64shru] = [0x7c, 0x7d, 0x7e, 0x83, 0x84, 0x85, 0x86, 0x88];
  const [i64extendU, f64convertS, f64div] = [0xad, 0xb9, 0xa3];
  const mem0 = [0, 0]; // alignment hint and offset of a load or store
  // Locals: p 0, out 1, rows 2, stride 3, then steps: scale 4, g 5, r 6, c 7, z 8, shift 9, n 10; raw: r 4.
  const steps = [
    block, 0x40, get, 2, i32eqz, brIf, 0,
    loop, 0x40,
    i64c, 0, set, 8, i64c, 0, set, 9,
    loop, 0x40, // one varint: z |= (c & 127) << shift while c & 128
    get, 0, load8u, ...mem0, set, 7, get, 0, i32c, 1, i32add, set, 0,
    get, 8, get, 7, i32c, 0xff, 0x00, i32and, i64extendU, get, 9, i64shl, i64or, set, 8,
    get, 9, i64c, 7, i64add, set, 9,
    get, 7, i32c, 0x80, 0x01, i32and, brIf, 0,
    end,
    // n += ((z >>> 1) ^ -(z & 1)) * g
    get, 10, get, 8, i64c, 1, i64shru, i64c, 0, get, 8, i64c, 1, i64and, i64sub, i64xor,
    get, 5, i64extendU, i64mul, i64add, set, 10,
    get, 1, get, 10, f64convertS, get, 4, f64div, f64store, ...mem0,
    get, 1, get, 3, i32add, set, 1,
    get, 6, i32c, 1, i32add, tee, 6, get, 2, i32ltu, brIf, 0,
    end,
    end,
    get, 0, end,
  ];
  const raw = [
    block, 0x40, get, 2, i32eqz, brIf, 0,
    loop, 0x40,
    get, 1, get, 0, f64load, ...mem0, f64store, ...mem0,
    get, 0, i32c, 8, i32add, set, 0,
    get, 1, get, 3, i32add, set, 1,
    get, 4, i32c, 1, i32add, tee, 4, get, 2, i32ltu, brIf, 0,
    end,
    end,
    get, 0, end,
  ];
  const body = (locals: number[][], code: number[]) => {
    const b = [...vec(locals), ...code];
    return [...uleb(b.length), ...b];
  };
  return new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, vec([[0x60, 6, I32, I32, I32, I32, F64, I32, 1, I32], [0x60, 4, I32, I32, I32, I32, 1, I32]])),
    ...section(3, vec([[0], [1]])),
    ...section(5, vec([[0x00, 1]])),
    ...section(7, vec([[...name("steps"), 0x00, 0], [...name("raw"), 0x00, 1], [...name("mem"), 0x02, 0]])),
    ...section(10, vec([body([[2, I32], [3, I64]], steps), body([[1, I32]], raw)])),
  ]);
}

interface Decoder {
  steps(p: number, out: number, rows: number, stride: number, scale: number, g: number): number;
  raw(p: number, out: number, rows: number, stride: number): number;
  mem: WebAssembly.Memory;
}

let decoder: Decoder | null | undefined;

function wasmDecoder(): Decoder | null {
  if (decoder === undefined) {
    try {
      decoder = new WebAssembly.Instance(new WebAssembly.Module(decoderModule() as BufferSource)).exports as unknown as Decoder;
    } catch {
      decoder = null;
    }
  }
  return decoder;
}

// Makes the decoder's memory at least `need` bytes long.
function reserve(d: Decoder, need: number): Uint8Array<ArrayBufferLike> {
  const have = d.mem.buffer.byteLength;
  if (need > have) d.mem.grow(Math.ceil((need - have) / 65536));
  return new Uint8Array(d.mem.buffer);
}

// The bytes of the base64 `text` at the start of the decoder's memory, written there directly where the engine
// can (no bytes of their own, fresh memory each answer); how many there are, or -1.
function bytesInto(d: Decoder, text: string): number {
  const write = (Uint8Array.prototype as unknown as Base64Writer).setFromBase64;
  if (!write) {
    const b = fromBase64(text);
    reserve(d, b.length).set(b);
    return b.length;
  }
  const most = Math.ceil(text.length / 4) * 3;
  if (!(most < 2 ** 30)) return -1;
  const r = write.call(reserve(d, most).subarray(0, most), text);
  return r.read === text.length ? r.written : -1;
}

// The same values as `columns`, or null where WebAssembly is not to be had.
function wasmColumns(text: string, width: number): Float64Array | null {
  const d = typeof WebAssembly === "object" ? wasmDecoder() : null;
  if (!d || !width) return null;
  const len = bytesInto(d, text);
  if (len < 0) return null;
  let heap: Uint8Array<ArrayBufferLike> = new Uint8Array(d.mem.buffer);
  let p = 0;
  let rows = 0;
  for (let m = 1, c = 128; c & 128 && p < len; m *= 128) {
    c = heap[p++];
    rows += (c & 127) * m;
  }
  const out = (len + 15) & ~7;
  const need = out + rows * width * 8;
  if (!(need < 2 ** 31)) return null;
  heap = reserve(d, need);
  heap.fill(0, len, out);
  // Data running past its end (never sent by the shell) is left to the script decoder.
  try {
    for (let q = 0; q < width; q++) {
      const mode = heap[p++];
      const at = out + q * 8;
      if (mode === RAW) {
        p = d.raw(p, at, rows, width * 8);
        continue;
      }
      let g = 1;
      if (mode >= FACTOR) {
        g = 0;
        for (let m = 1, c = 128; c & 128; m *= 128) {
          c = heap[p++];
          g += (c & 127) * m;
        }
        if (!(g <= MAX_FACTOR)) return null;
      }
      p = d.steps(p, at, rows, width * 8, SCALE[mode >= FACTOR ? mode - FACTOR : mode], g);
      if (p > len) return null;
    }
  } catch {
    return null;
  }
  return new Float64Array(d.mem.buffer, out, rows * width);
}

// The values row by row. Small loops of their own (apart from the records' building) and varints read inline:
// the engine compiles them far better than one large function or a helper closing over the position.
function columns(b: Uint8Array, width: number): Float64Array {
  let p = 0;
  let rows = 0;
  for (let m = 1, c = 128; c & 128; m *= 128) {
    c = b[p++];
    rows += (c & 127) * m;
  }
  const values = new Float64Array(rows * width);
  for (let q = 0; q < width; q++) {
    const mode = b[p++];
    if (mode === RAW) {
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
    const scale = SCALE[mode >= FACTOR ? mode - FACTOR : mode];
    let n = 0;
    for (let r = 0, j = q; r < rows; r++, j += width) {
      let z = b[p++];
      if (z & 128) {
        z &= 127;
        for (let m = 128, c = 128; c & 128; m *= 128) {
          c = b[p++];
          z += (c & 127) * m;
        }
      }
      n += (z % 2 ? -(z + 1) / 2 : z / 2) * g;
      values[j] = n / scale;
    }
  }
  return values;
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
