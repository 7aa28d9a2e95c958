// The page's one way into the back end. In a plain browser (preview mode) nothing is sent:
// `invoke` rejects at once and `listen` never fires, so services answer from synthetic data.

export type Remover = () => void;

interface Bridge {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, cb: (payload: T) => void): Promise<Remover>;
  emit(event: string, payload?: unknown): Promise<void>;
  hasBridge(): boolean;
}

// Stand-in with the shell bridge's interface until its page-side module lands.
const shellBridge: Bridge = {
  invoke: () => Promise.reject(new Error(PREVIEW_MESSAGE)),
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
  hasBridge: () => false,
};

export const PREVIEW_MESSAGE = "Desktop app only";

function detect(): boolean {
  try {
    return shellBridge.hasBridge();
  } catch {
    return false;
  }
}

/** Evaluated once when the module loads; false means preview mode. */
export const isDesktop: boolean = detect();

/** Runs a back-end command; rejects with the command's message text. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktop) return Promise.reject(new Error(PREVIEW_MESSAGE));
  return shellBridge.invoke<T>(name, args).catch((e: unknown) => {
    throw new Error(errorText(e));
  });
}

/** Listens to an application-wide event; resolves to its remover. Preview mode listens to nothing. */
export function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<Remover> {
  if (!isDesktop) return Promise.resolve(() => {});
  return shellBridge.listen<T>(event, cb);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return shellBridge.emit(event, payload);
}

/** The message text of a rejection, whatever form it took. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
