// The page's one way into the back end. In a plain browser (preview mode) nothing is sent:
// `invoke` rejects at once and `listen` never fires, so services answer from synthetic data.

import * as shellBridge from "../bridge";

export type Remover = () => void;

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

/** Runs a back-end command; rejects with the command's message text (a string). */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktop) return Promise.reject(PREVIEW_MESSAGE);
  return shellBridge.invoke<T>(name, args).catch((e: unknown) => {
    throw errorText(e);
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
