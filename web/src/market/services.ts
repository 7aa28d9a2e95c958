// Wrappers of the AI, news, calendar and map services. None rejects except pullModel and runBundledModel;
// each answers from its last good answer or synthetic data when the back end fails or is absent.
import { errorText, isDesktop, PREVIEW_MESSAGE } from "../app/ipc";
import { invoke } from "../app/backend";
import {
  demoAnalysis, demoCalendar, demoChatReply, demoEvents, demoFlights, demoForecast,
} from "./demo";
import { modelSettingsNow, noteModelCall, type ModelSettings } from "./modelHealth";
import type {
  Analysis, CalendarEvent, Candle, ChatMessage, Flight, HfModel, MarketEvent, ModelFit, Recommended, RuntimeStatus,
} from "../bridge/records";
import { command, type AnswerOf, type ArgsOf, type ArgsParam, type CommandName } from "../bridge/commands";

export { probeModel } from "./status";

// Answers made up here rather than by the back end, so views and prompts can tell them from real data.
const synthetic = new WeakSet<object>();
// Why the back end's answer was replaced, for the answers made up after a failed command.
const reasons = new WeakMap<object, string>();

function markSynthetic<T>(v: T, reason?: string): T {
  if (typeof v === "object" && v !== null) {
    synthetic.add(v as object);
    if (reason !== undefined) reasons.set(v as object, reason);
  }
  return v;
}

/** True for an answer that came from the synthetic fall-back rather than the back end. */
export function isSynthetic(v: unknown): boolean {
  return typeof v === "object" && v !== null && synthetic.has(v);
}

/** The failure's message for an answer made up because its command failed; null otherwise. */
export function fallbackReason(v: unknown): string | null {
  return typeof v === "object" && v !== null ? reasons.get(v) ?? null : null;
}

const lastGood = new Map<string, unknown>();

/**
 * Runs call(); an answer that fails `accept` or a failure gives the last accepted answer of that name when
 * `keepLast` is set, else fallback(). A failure also writes the console warning "<name> fell back to synthetic:".
 */
export async function withFallback<T>(
  name: string, call: () => Promise<T>, fallback: () => T, accept?: (v: T) => boolean, keepLast = false,
): Promise<T> {
  const fall = (reason?: string): T =>
    (keepLast && lastGood.has(name) ? (lastGood.get(name) as T) : markSynthetic(fallback(), reason));
  if (!isDesktop) return markSynthetic(fallback());
  let v: T;
  try {
    v = await call();
  } catch (e) {
    console.warn(`${name} fell back to synthetic:`, e);
    return fall(errorText(e));
  }
  if (accept && !accept(v)) return fall();
  if (keepLast) lastGood.set(name, v);
  return v;
}

const nonEmpty = (v: unknown) => Array.isArray(v) && v.length > 0;

export function loadEvents(): Promise<MarketEvent[]> {
  return withFallback(command.load_events, () => invoke(command.load_events), demoEvents, nonEmpty, true);
}

export function loadCalendar(): Promise<CalendarEvent[]> {
  return withFallback(command.load_calendar, () => invoke(command.load_calendar), () => demoCalendar(), nonEmpty, true);
}

export function loadFlights(): Promise<Flight[]> {
  return withFallback(command.load_flights, () => invoke(command.load_flights), demoFlights, nonEmpty, true);
}

const isAnalysis = (v: unknown) => typeof v === "object" && v !== null && Array.isArray((v as Analysis).analysts);

// On the desktop a made-up answer means the model call failed; the model's state follows every call.
function noteCall(answer: unknown, what: string, under: ModelSettings): void {
  if (!isDesktop) return;
  noteModelCall(isSynthetic(answer) ? fallbackReason(answer) ?? `The back end answered without ${what}` : null, under);
}

/** The eight-role analysis of a contract; after a failure, the labelled preview (see `fallbackReason`). */
export async function runAnalysis(contract: string, context: string): Promise<Analysis> {
  const under = modelSettingsNow();
  const answer = await withFallback(command.run_analysis, () => invoke(command.run_analysis, { contract, context }),
    () => demoAnalysis(contract), isAnalysis);
  noteCall(answer, "an analysis", under);
  return answer;
}

/** One desk-chat turn: the reply text. */
export async function sendChat(messages: ChatMessage[]): Promise<string> {
  const under = modelSettingsNow();
  let failed: string | null = null;
  const reply = await withFallback(command.agent_chat, () => invoke(command.agent_chat, { messages }).catch((e) => {
    failed = errorText(e);
    throw e;
  }), () => demoChatReply(messages), (v) => {
    if (typeof v === "string") return true;
    failed = "The back end answered without a reply";
    return false;
  });
  if (isDesktop) noteModelCall(failed, under);
  return reply;
}

export const analysis = Object.freeze({ run: runAnalysis });
export const deskChat = Object.freeze({ send: sendChat });

async function orDefault<N extends CommandName>(cmd: N, args: ArgsOf<N> | undefined, def: () => AnswerOf<N>,
  ok: (v: unknown) => boolean): Promise<AnswerOf<N>> {
  if (!isDesktop) return def();
  try {
    const v = await invoke(cmd, ...([args] as ArgsParam<N>));
    return ok(v) ? v : def();
  } catch {
    return def();
  }
}

const isObj = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);

export function listModels(): Promise<string[]> {
  return orDefault(command.list_models, undefined, () => [], Array.isArray);
}

export function searchModels(query: string): Promise<HfModel[]> {
  return orDefault(command.search_models, { query }, () => [], Array.isArray);
}

export function ollamaAvailable(): Promise<boolean> {
  return orDefault(command.ollama_available, undefined, () => false, (v) => typeof v === "boolean");
}

/** Rejects with the command's message (or the preview text). */
export async function pullModel(model: string): Promise<void> {
  if (!isDesktop) throw PREVIEW_MESSAGE;
  await invoke(command.pull_model, { model });
}

export const DEFAULT_RUNTIME_STATUS: Readonly<RuntimeStatus> = Object.freeze({ installed: false, running_model: null, download_pct: null });

export function runtimeStatus(): Promise<RuntimeStatus> {
  return orDefault(command.runtime_status, undefined, () => ({ ...DEFAULT_RUNTIME_STATUS }), isObj);
}

/** Starts the bundled local server; resolves with its chat-completions URL. Rejects with the message. */
export async function runBundledModel(model: string, quant: string): Promise<string> {
  if (!isDesktop) throw PREVIEW_MESSAGE;
  return invoke(command.run_bundled_model, { model, quant });
}

export function modelFit(model: string): Promise<ModelFit> {
  return orDefault(command.model_fit, { model },
    () => ({ params_b: null, ram_gb: 0, usable_gb: 0, gpu_name: null, vram_gb: null, backend: "cpu", quants: [] }), isObj);
}

export function recommendedModels(): Promise<Recommended> {
  return orDefault(command.recommended_models, undefined,
    () => ({ hw: { ram_gb: 0, usable_gb: 0, gpu_name: null, vram_gb: null, backend: "cpu" }, models: [] }), isObj);
}

export async function stopBundledModel(): Promise<void> {
  if (!isDesktop) return;
  await invoke(command.stop_bundled_model).catch(() => {});
}

export async function setAiEnabled(enabled: boolean): Promise<void> {
  if (!isDesktop) return;
  await invoke(command.set_ai_enabled, { enabled }).catch(() => {});
}

export async function probeKronos(): Promise<string> {
  if (!isDesktop) return "Desktop app only";
  try {
    const s = await invoke(command.probe_kronos);
    return typeof s === "string" ? s : "Could not reach the backend";
  } catch {
    return "Could not reach the backend";
  }
}

export interface Forecast {
  candles: Candle[];
  real: boolean;
}

export async function loadForecast(bars: Candle[], horizon: number): Promise<Forecast> {
  const synth = () => ({ candles: demoForecast(bars, horizon), real: false });
  if (!isDesktop) return synth();
  try {
    const candles = await invoke(command.load_forecast, { candles: bars, horizon });
    if (Array.isArray(candles) && candles.length > 0) return { candles, real: true };
    return synth();
  } catch (e) {
    console.warn("load_forecast fell back to synthetic:", e);
    return synth();
  }
}

export function resetServicesForTests(): void {
  lastGood.clear();
}
