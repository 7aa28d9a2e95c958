// The Settings dialog's key fields: what leaving each one sends and shows.
import { command, type Send as Invoke } from "../bridge/commands";

export type Tone = "good" | "neutral" | "bad";

export const CHECKING = "Checking…";
export const SAVED_PLACEHOLDER = "Saved in keychain · paste a new key to replace";
export const POLYGON_PLACEHOLDER = "paste your Polygon key · without it stocks/FX are synthetic";
export const DATABENTO_PLACEHOLDER = "paste your Databento key (db-…) · or set DATABENTO_API_KEY in .env";

const asText = (v: unknown) => (typeof v === "string" ? v : String(v));

/**
 * Leaving the Polygon field: an empty field clears the status and sends nothing. `accepted` is called when the
 * vendor took the key, so charts left on synthetic bars can load the market's.
 */
export async function polygonLeft(text: string, invoke: Invoke, status: (s: string) => void, accepted?: () => void): Promise<void> {
  const key = text.trim();
  if (!key) {
    status("");
    return;
  }
  await invoke(command.set_polygon_key, { key }).catch(() => {});
  status(CHECKING);
  try {
    const answer = asText(await invoke(command.probe_polygon));
    status(answer);
    if (statusTone(answer) === "good") accepted?.();
  } catch {
    status("Could not test the key");
  }
}

/**
 * Leaving the Databento field: always probes, so an empty field tests the key the back end already holds;
 * `accepted` as for Polygon.
 */
export async function databentoLeft(text: string, invoke: Invoke, status: (s: string) => void, accepted?: () => void): Promise<void> {
  const key = text.trim();
  if (key) await invoke(command.set_databento_key, { key }).catch(() => {});
  status(CHECKING);
  try {
    const answer = asText(await invoke(command.probe_databento));
    status(answer);
    if (statusTone(answer) === "good") accepted?.();
  } catch (e) {
    status(typeof e === "string" && e !== "" ? e : "Could not reach Databento");
  }
}

export function statusTone(text: string): Tone {
  if (text === CHECKING) return "neutral";
  return text.startsWith("Connected") ? "good" : "bad";
}

/** The three flags of `data_keys_present` (Polygon, Databento, model); anything else reads as none stored. */
export function readKeyFlags(answer: unknown): [boolean, boolean, boolean] {
  if (!Array.isArray(answer)) return [false, false, false];
  return [answer[0] === true, answer[1] === true, answer[2] === true];
}
