// The Desk's pure parts: provider presets, the desk agent's system prompt, the analysis context, and the texts
// the model dialog builds from the back end's records.
import type { Instrument } from "../app/catalogue";
import type { Candle, HwInfo, MarketEvent, RecFit, RuntimeStatus } from "../bridge/records";

export interface LlmPreset {
  id: string;
  label: string;
  url: string;
  model: string;
  hint: string;
}

// Each hosted endpoint is on a host the back end sends a provider key to (over https only).
export const LLM_PRESETS: readonly LlmPreset[] = Object.freeze([
  { id: "local", label: "Local / self-hosted (Ollama, LM Studio, vLLM)", url: "", model: "", hint: "e.g. hermes3, pick under Installed" },
  {
    id: "openrouter", label: "OpenRouter: one key, every model", url: "https://openrouter.ai/api/v1/chat/completions",
    model: "google/gemini-2.0-flash-exp:free", hint: "e.g. google/gemini-2.0-flash-exp:free, anthropic/claude-3.5-sonnet",
  },
  {
    id: "gemini", label: "Google Gemini", url: "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
    model: "gemini-2.0-flash", hint: "e.g. gemini-2.0-flash, gemini-1.5-pro",
  },
  { id: "openai", label: "OpenAI", url: "https://api.openai.com/v1/chat/completions", model: "gpt-4o-mini", hint: "e.g. gpt-4o-mini, gpt-4o" },
  {
    id: "groq", label: "Groq (fast, free tier)", url: "https://api.groq.com/openai/v1/chat/completions",
    model: "llama-3.3-70b-versatile", hint: "e.g. llama-3.3-70b-versatile",
  },
  { id: "custom", label: "Custom…", url: "", model: "", hint: "your model id" },
]);

export function findPreset(id: string): LlmPreset | undefined {
  return LLM_PRESETS.find((p) => p.id === id);
}

export interface DefaultQuant {
  quant: string;
  label: string;
  est_gb: number | null;
  fits: boolean;
  recommended: boolean;
}

export const DEFAULT_QUANTS: readonly DefaultQuant[] = Object.freeze([
  { quant: "F16", label: "full precision · no quantization", est_gb: null, fits: true, recommended: false },
  { quant: "Q8_0", label: "near-lossless", est_gb: null, fits: true, recommended: true },
  { quant: "Q6_K", label: "very high", est_gb: null, fits: true, recommended: false },
  { quant: "Q5_K_M", label: "high", est_gb: null, fits: true, recommended: false },
  { quant: "Q4_K_M", label: "balanced", est_gb: null, fits: true, recommended: false },
]);

/** The model hub's short domain, the local model server's form for hub repositories. */
export const HUB_SHORT_DOMAIN = "hf.co";

/** The sidecar's default loopback address (port 8766), shown as the field's placeholder. */
export const KRONOS_DEFAULT_URL = "http://localhost:8766";

export const LOCAL_SERVER_PLACEHOLDER = "http://localhost:8000/v1/chat/completions";

/** The parsed URL, or none; never throws. */
function parse(url: string): URL | null {
  try {
    return new URL(url.trim());
  } catch {
    return null;
  }
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "0.0.0.0", "[::1]"]);

/** True for an endpoint on this machine; false for any other host or a URL that does not parse. */
export function isLoopbackUrl(url: string): boolean {
  const u = parse(url);
  return u !== null && LOOPBACK_HOSTS.has(u.hostname.toLowerCase());
}

/** The provider id for a stored endpoint: its host decides "local", an exact preset endpoint its preset. */
export function presetForUrl(url: string): string {
  if (url.trim() === "" || isLoopbackUrl(url)) return "local";
  const hit = LLM_PRESETS.find((p) => p.url !== "" && p.url === url);
  return hit ? hit.id : "custom";
}

/** Scheme, host and port of a URL (the form a key is bound to), or none. */
export function originOf(url: string): string | null {
  const u = parse(url);
  return u && u.host ? u.origin : null;
}

/** The host the chat talks to when it is not this machine; none for local discovery or a loopback server. */
export function remoteHost(url: string): string | null {
  if (url.trim() === "" || isLoopbackUrl(url)) return null;
  const u = parse(url);
  return u && u.host ? u.host : url.trim();
}

export const PROMPT_EVENTS = 6;

/** The desk agent's system prompt, built anew for every message from the events the workspace holds then. */
export function deskSystemPrompt(instrument: Pick<Instrument, "symbol" | "name">, watchlist: readonly string[],
  events: readonly Pick<MarketEvent, "title">[]): string {
  const titles = events.slice(0, PROMPT_EVENTS).map((e) => String(e?.title ?? ""));
  const lines = [
    "You are the tickvane desk agent — a futures & macro trading copilot running locally on the user's own machine.",
    "You think like a multi-analyst desk in the spirit of TradingAgents: weigh fundamentals, technicals, sentiment, macro, and risk. Be concise and practical — talk catalysts, levels, and risk, not filler. You do not place orders.",
    `Current focus: ${instrument.symbol} (${instrument.name}).`,
    watchlist.length > 0 ? `Watchlist: ${watchlist.join(", ")}.` : "",
    titles.length > 0 ? `Recent events on the radar:\n${titles.map((t) => `- ${t}`).join("\n")}` : "",
  ];
  return lines.filter((l) => l !== "").join("\n");
}

/** The instrument label the analysis and its panel use: symbol, " · ", name. */
export function deskLabel(instrument: Pick<Instrument, "symbol" | "name">): string {
  return `${instrument.symbol} · ${instrument.name}`;
}

/**
 * The context text of the analysis: the first 10 headlines and the session's price line. A session without a
 * usable first close (zero or not a number) gives the change as "?" rather than Infinity or NaN.
 */
export function analysisContext(label: string, events: readonly Pick<MarketEvent, "title">[], bars: readonly Candle[]): string {
  const titles = events.slice(0, 10).map((e) => `- ${e.title}`);
  const first = bars[0];
  const last = bars[bars.length - 1];
  let change = "0";
  if (first && last) {
    const pct = ((last.close - first.close) / first.close) * 100;
    change = Number.isFinite(pct) ? pct.toFixed(2) : "?";
  }
  const lastText = last && Number.isFinite(last.close) ? String(last.close) : "?";
  return `Recent headlines:\n${titles.length ? titles.join("\n") : "- (none)"}\n\nPrice: ${label} last ${lastText} (${change}% over the session).`;
}

/** The reference the local model server pulls a hub model by. */
export function pullReference(id: string): string {
  return id.includes("/") ? `${HUB_SHORT_DOMAIN}/${id}` : id;
}

/** The Installed tab's line when there are no models. */
export function runtimeLine(st: RuntimeStatus): string {
  const model = st.running_model;
  if (!model) return "Start a model server, then reopen.";
  const pct = st.download_pct;
  if (typeof pct === "number" && Number.isFinite(pct) && pct < 99.5) return `Downloading ${model} · ${Math.round(pct)}%`;
  return `Loading ${model}…`;
}

/** The hardware line of the recommended list and of a sized hub model. */
export function hardwareLine(hw: Pick<HwInfo, "gpu_name" | "vram_gb" | "usable_gb" | "ram_gb" | "gpu_error">): string {
  if (hw.gpu_name) return `${hw.gpu_name} · ${hw.vram_gb ?? "?"} GB VRAM · budget ~${hw.usable_gb} GB`;
  if (hw.gpu_error) return `⚠ ${hw.gpu_error}`;
  return `CPU · ${hw.ram_gb} GB RAM · budget ~${hw.usable_gb} GB`;
}

export function recFitText(m: Pick<RecFit, "quant" | "est_gb" | "fits" | "speed_tps">): string {
  const base = `${m.quant} · ~${m.est_gb} GB`;
  return m.fits ? `${base} · ~${Math.round(m.speed_tps)} tok/s` : base;
}

export const FIT_BADGES: Readonly<Record<string, { text: string; color: string }>> = Object.freeze({
  perfect: { text: "perfect", color: "green" },
  good: { text: "good", color: "blue" },
  marginal: { text: "marginal", color: "amber" },
  too_tight: { text: "too big", color: "red" },
});

export function fitBadge(level: string): { text: string; color: string } {
  return FIT_BADGES[level] ?? { text: level, color: "red" };
}

export function groupDigits(n: number): string {
  return Number.isFinite(n) ? Math.round(n).toLocaleString("en-US") : "0";
}

/** Installed ids containing the search text, in any case. */
export function filterInstalled(ids: readonly string[], text: string): string[] {
  const q = text.trim().toLowerCase();
  return q ? ids.filter((id) => id.toLowerCase().includes(q)) : ids.slice();
}

/** The "Use “…”" offer: shown when the search text is not one of the installed ids. */
export function offerUse(ids: readonly string[], text: string): string | null {
  const t = text.trim();
  return t && !ids.includes(t) ? t : null;
}

/** Hands out numbers so that only the answer to the latest request is applied. */
export class Latest {
  private n = 0;
  next(): number {
    return ++this.n;
  }
  /** Makes every number handed out so far stale. */
  drop(): void {
    this.n++;
  }
  isCurrent(token: number): boolean {
    return token === this.n;
  }
}

/** Wraps an async job so that a call while one is still in flight is skipped rather than piled up. */
export function singleFlight(job: () => Promise<unknown>): () => void {
  let busy = false;
  return () => {
    if (busy) return;
    busy = true;
    void job().catch(() => {}).finally(() => {
      busy = false;
    });
  };
}
