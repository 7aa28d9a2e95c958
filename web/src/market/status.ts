// The data and model status shown in the top bar.
import { useSyncExternalStore } from "react";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { command } from "../bridge/commands";

export interface Status {
  data: "live" | "sim";
  model: "on" | "off" | "unknown";
}

let status: Status = { data: "sim", model: "unknown" };
const listeners = new Set<(s: Status) => void>();

export function getStatus(): Status {
  return status;
}

/** Listeners run only when `data` or `model` actually changes. */
export function setStatus(partial: Partial<Status>): void {
  const next: Status = { data: partial.data ?? status.data, model: partial.model ?? status.model };
  if (next.data === status.data && next.model === status.model) return;
  status = next;
  for (const l of [...listeners]) l(status);
}

export function subscribeStatus(cb: (s: Status) => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}

export function useStatus(): Status {
  return useSyncExternalStore(subscribeStatus, getStatus, getStatus);
}

/** Asks the back end whether the chat model answers; never rejects. */
export async function probeModel(): Promise<boolean> {
  if (!isDesktop) {
    setStatus({ model: "off" });
    return false;
  }
  let ok = false;
  try {
    ok = (await invoke(command.probe_llm)) === true;
  } catch {
    ok = false;
  }
  setStatus({ model: ok ? "on" : "off" });
  return ok;
}

export function resetStatusForTests(): void {
  status = { data: "sim", model: "unknown" };
  listeners.clear();
}
