// The first-run card's connect step: store the typed key, send it to the back end's key store and test it.
import { writeText } from "../app/storage";
import { WS_KEYS } from "./state";
import { command, type Send } from "../bridge/commands";

export type CardState = "idle" | "checking" | "ok" | "bad";
export interface CardStatus {
  state: CardState;
  message: string;
}

export const CARD_TEXTS = Object.freeze({
  empty: "Paste your key, or skip for now.",
  preview: "Saved. The desktop app verifies it live.",
  unreachable: "Could not reach Polygon. Check the key or your connection.",
});

export interface ConnectDeps {
  desktop: boolean;
  setKey: (key: string) => void;
  invoke: Send;
  onStatus: (s: CardStatus) => void;
}

export async function connectKey(input: string, d: ConnectDeps): Promise<CardStatus> {
  const key = input.trim();
  const report = (s: CardStatus) => (d.onStatus(s), s);
  if (!key) return report({ state: "bad", message: CARD_TEXTS.empty });
  d.setKey(key);
  if (!d.desktop) return report({ state: "ok", message: CARD_TEXTS.preview });
  report({ state: "checking", message: "" });
  await d.invoke(command.set_polygon_key, { key }).catch(() => {});
  try {
    const answer = await d.invoke(command.probe_polygon);
    const text = typeof answer === "string" ? answer : String(answer);
    return report(text.startsWith("Connected") ? { state: "ok", message: text } : { state: "bad", message: text });
  } catch {
    return report({ state: "bad", message: CARD_TEXTS.unreachable });
  }
}

export function primaryLabel(state: CardState): string {
  if (state === "checking") return "Checking…";
  if (state === "ok") return "Start charting →";
  return "Connect";
}

/** "Start charting →" and "Skip for now": the card is not shown again. */
export function finishOnboarding(): void {
  writeText(WS_KEYS.dataOnboarded, "1");
}
