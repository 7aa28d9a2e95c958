// Outside pages the front end links to; a build can set its own through these VITE_ variables.
import { command, type Send } from "../bridge/commands";
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
const pick = (v: string | undefined, fallback: string) => (v && v.trim() ? v.trim() : fallback);

export const LINKS = Object.freeze({
  polygonSignup: pick(env.VITE_TICKVANE_POLYGON_SIGNUP_URL, "https://polygon.io/dashboard/signup"),
  databentoSignup: pick(env.VITE_TICKVANE_DATABENTO_SIGNUP_URL, "https://databento.com/signup"),
  terms: pick(env.VITE_TICKVANE_TERMS_URL, "https://tickvane.app/terms"),
  privacy: pick(env.VITE_TICKVANE_PRIVACY_URL, "https://tickvane.app/privacy"),
});

/** Opens a web page in the system browser (a new tab in preview mode); anything but http(s) is refused. */
export function openOutside(url: string, desktop: boolean, invoke: Send): void {
  let ok = false;
  try {
    const u = new URL(url);
    ok = u.protocol === "https:" || u.protocol === "http:";
  } catch {
    ok = false;
  }
  if (!ok) return;
  if (desktop) void invoke(command.open_external, { url }).catch(() => {});
  else globalThis.open?.(url, "_blank", "noopener,noreferrer");
}
