// Whether the chat model actually answers. The probe only asks the server for its model list, which a server
// that fails every chat request (or a model it cannot load) still answers; so the last analysis or chat call
// is remembered too, under the model settings it was made with.
import { useSyncExternalStore } from "react";
import { current, useSettings } from "../app/settings";
import type { Status } from "./status";
import { useStatus } from "./status";

export interface ModelFault {
  /** The back end's message for the failed call, shown as text. */
  error: string;
  url: string;
  model: string;
}

let fault: ModelFault | null = null;
const listeners = new Set<() => void>();

function set(next: ModelFault | null): void {
  if (next === fault || (next && fault && next.error === fault.error && next.url === fault.url && next.model === fault.model)) return;
  fault = next;
  for (const l of [...listeners]) l();
}

export interface ModelSettings {
  llmUrl: string;
  llmModel: string;
}

/** The model settings a call is made with, taken as it starts. */
export function modelSettingsNow(): ModelSettings {
  const s = current();
  return { llmUrl: s.llmUrl, llmModel: s.llmModel };
}

/**
 * A model call ended: `error` is its failure's message, or null when the model answered; `under` the settings
 * it was made with (a long analysis may outlast a change of model).
 */
export function noteModelCall(error: string | null, under: ModelSettings = modelSettingsNow()): void {
  set(error === null ? null : { error, url: under.llmUrl, model: under.llmModel });
}

export function getModelFault(): ModelFault | null {
  return fault;
}

export function subscribeModelFault(cb: () => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}

export interface ModelTrouble {
  /** The tooltip: why the model is taken as not answering. */
  reason: string;
}

/**
 * The model is not answering when the last probe said so, or when the last call under the same model settings
 * failed; a call under other settings says nothing about the ones chosen now.
 */
export function modelTrouble(status: Pick<Status, "model">, f: ModelFault | null, settings: ModelSettings): ModelTrouble | null {
  if (f && f.url === settings.llmUrl && f.model === settings.llmModel) {
    return { reason: `The model server is not answering: ${f.error}` };
  }
  if (status.model === "off") return { reason: "The model server did not answer the last check" };
  return null;
}

export function useModelTrouble(): ModelTrouble | null {
  const status = useStatus();
  const [settings] = useSettings();
  const f = useSyncExternalStore(subscribeModelFault, getModelFault, getModelFault);
  return modelTrouble(status, f, settings);
}

export function resetModelHealthForTests(): void {
  fault = null;
  listeners.clear();
}
