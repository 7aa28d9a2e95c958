// Forwards the page's warnings and errors to the back end's log file. Keys must never reach that file, so
// every line has key-like fields masked before it is sent.
import { invoke as ipcInvoke, isDesktop } from "./ipc";
import { command, type ArgsOf } from "../bridge/commands";

export const LOG_LIMIT = 4000;
export const REDACTED = "[redacted]";

/** Text for one logged value: an error's name, message and stack; a string as is; else its JSON. */
export function describeValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // circular or otherwise unwritable
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// A field whose name says it holds a credential, as JSON (`"polygonKey":"…"`), an object's text, a query or a
// header: its value is masked. Databento keys and bearer tokens are masked wherever they stand.
const FIELD =
  /(["']?)([A-Za-z0-9_-]*(?:key|secret|token|password|passwd|authorization|credential)s?)\1(\s*[:=]\s*)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,;&{}[\]"']+)/gi;
const BEARER = /\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/g;
const DATABENTO_KEY = /\bdb-[A-Za-z0-9]{8,}\b/g;

export function redactSecrets(text: string): string {
  return text
    .replace(BEARER, (_m, scheme: string) => `${scheme} ${REDACTED}`)
    .replace(FIELD, (_m, q: string, name: string, sep: string, value: string) => {
      const quoted = value.startsWith('"') ? `"${REDACTED}"` : value.startsWith("'") ? `'${REDACTED}'` : REDACTED;
      // An empty value holds nothing to hide; keep it so the line still says so.
      if (value === '""' || value === "''") return `${q}${name}${q}${sep}${value}`;
      return `${q}${name}${q}${sep}${quoted}`;
    })
    .replace(DATABENTO_KEY, REDACTED);
}

export type Level = "error" | "warn";
type Send = (name: typeof command.log_event, args: ArgsOf<typeof command.log_event>) => Promise<unknown>;

export interface BridgeDeps {
  desktop: boolean;
  send: Send;
}

let deps: BridgeDeps = { desktop: isDesktop, send: ipcInvoke };
let inFlight = false;

/** One line to the log; dropped in preview mode and while an earlier line is still being sent. */
export function forwardLog(level: Level, text: string): void {
  if (!deps.desktop || inFlight) return;
  inFlight = true;
  const done = () => {
    inFlight = false;
  };
  let p: Promise<unknown>;
  try {
    p = deps.send(command.log_event, { level, message: redactSecrets(text).slice(0, LOG_LIMIT) });
  } catch {
    done();
    return;
  }
  // The bridge's own failures are never logged: that would loop.
  Promise.resolve(p).then(done, done);
}

interface ConsoleLike {
  error: (...args: unknown[]) => void;
  warn: (...args: unknown[]) => void;
}

interface TargetLike {
  addEventListener(type: string, fn: (ev: never) => void): void;
  removeEventListener(type: string, fn: (ev: never) => void): void;
}

interface ErrorEventLike {
  message?: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  error?: unknown;
}

export function uncaughtText(ev: ErrorEventLike): string {
  let text = `uncaught: ${ev.message ?? ""}`;
  if (ev.filename) text += ` @ ${ev.filename}:${ev.lineno ?? 0}:${ev.colno ?? 0}`;
  const stack = ev.error instanceof Error ? ev.error.stack : undefined;
  if (stack) text += `\n${stack}`;
  return text;
}

let installed: (() => void) | null = null;

/** Installs the bridge once per page (a second call does nothing); returns its remover for tests. */
export function installLogBridge(
  opts: { console?: ConsoleLike; target?: TargetLike; deps?: BridgeDeps } = {},
): () => void {
  if (installed) return installed;
  if (opts.deps) deps = opts.deps;
  const con = opts.console ?? (globalThis.console as ConsoleLike);
  const target = opts.target ?? (globalThis as unknown as TargetLike);
  const origError = con.error;
  const origWarn = con.warn;
  const wrap = (orig: (...a: unknown[]) => void, level: Level) =>
    function (this: unknown, ...args: unknown[]) {
      orig.apply(this ?? con, args);
      forwardLog(level, args.map(describeValue).join(" "));
    };
  con.error = wrap(origError, "error");
  con.warn = wrap(origWarn, "warn");
  const onError = (ev: ErrorEventLike) => forwardLog("error", uncaughtText(ev));
  const onRejection = (ev: { reason?: unknown }) => forwardLog("error", `unhandledrejection: ${describeValue(ev.reason)}`);
  target.addEventListener?.("error", onError as (ev: never) => void);
  target.addEventListener?.("unhandledrejection", onRejection as (ev: never) => void);
  installed = () => {
    con.error = origError;
    con.warn = origWarn;
    target.removeEventListener?.("error", onError as (ev: never) => void);
    target.removeEventListener?.("unhandledrejection", onRejection as (ev: never) => void);
    installed = null;
    inFlight = false;
    deps = { desktop: isDesktop, send: ipcInvoke };
  };
  return installed;
}
