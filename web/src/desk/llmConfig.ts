// The model settings the Desk sends to the back end. The provider key lives in memory only and is bound to the
// endpoint it was typed for: it is sent only while that endpoint is the stored one, and choosing another provider
// forgets it, so a key meant for one provider never reaches another.
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { current, update } from "../app/settings";
import { findPreset, originOf } from "./desk";
import { command } from "../bridge/commands";

let keyOrigin: string | null = null;

/** The key field changed: keep the key in memory, bound to the endpoint stored now. */
export function enterKey(key: string): void {
  keyOrigin = originOf(current().llmUrl);
  update({ llmKey: key });
}

/** The key is sent only to the endpoint it was typed for. */
export function keyMayBeSent(): boolean {
  const s = current();
  return s.llmKey.trim() !== "" && keyOrigin !== null && originOf(s.llmUrl) === keyOrigin;
}

/**
 * The endpoint field was left. A key typed before any endpoint was set belongs to this one; a key typed for
 * another endpoint is forgotten (the key field empties) rather than sent here.
 */
export function endpointLeft(): void {
  const s = current();
  if (s.llmKey.trim() === "") return;
  const origin = originOf(s.llmUrl);
  if (keyOrigin === null) keyOrigin = origin;
  else if (origin !== keyOrigin) {
    keyOrigin = null;
    update({ llmKey: "" });
  }
}

/** Sends the stored endpoint and model, then the key when it belongs to that endpoint. Failures are ignored. */
export async function pushLlmConfig(): Promise<void> {
  if (!isDesktop) return;
  const s = current();
  const key = keyMayBeSent() ? s.llmKey : "";
  // The key is bound by the back end to the endpoint in effect, so the endpoint goes first.
  await invoke(command.set_llm_config, { url: s.llmUrl, model: s.llmModel }).catch(() => {});
  if (key) await invoke(command.set_llm_key, { key }).catch(() => {});
}

/** Sends a chosen model with the stored endpoint. */
export async function pushModel(model: string): Promise<void> {
  if (!isDesktop) return;
  await invoke(command.set_llm_config, { url: current().llmUrl, model }).catch(() => {});
}

/**
 * Chooses a provider preset: any but "custom" sets the endpoint and model (both empty for "local", which hands
 * the back end back to local discovery) and pushes them. The key typed for the previous provider is forgotten.
 */
export async function chooseProvider(id: string): Promise<void> {
  const p = findPreset(id);
  keyOrigin = null;
  if (!p || id === "custom") {
    update({ llmKey: "" });
    return;
  }
  update({ llmKey: "", llmUrl: p.url, llmModel: p.model });
  await pushLlmConfig();
}

export function resetLlmConfigForTests(): void {
  keyOrigin = null;
}
