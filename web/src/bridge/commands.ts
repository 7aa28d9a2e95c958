// The back end's commands: each name with how it runs, its argument keys and kinds in reading order, and the
// type of its answer. Call sites name a command through `command` and call it through a typed `Invoke`, so a
// misspelt name, a missing or ill-typed argument or a wrong answer type fails the type check. The table is
// compared with the back end's own registry by a test, so the two cannot drift apart.
import type {
  AlpacaAccount,
  AlpacaOrder,
  AlpacaPosition,
  AlpacaQuote,
  AlpacaStatus,
  Analysis,
  CalendarEvent,
  Candle,
  ChatMessage,
  DeltaBar,
  Flight,
  HfModel,
  MarketEvent,
  ModelFit,
  Recommended,
  RuntimeStatus,
  SymHit,
} from "./records";

/** `sync` runs on the back end's main thread and answers at once; `task` runs on its pool. */
export type Mode = "sync" | "task";

/** The JSON value an argument holds, by the back end's name for it. */
export interface KindTypes {
  string: string;
  boolean: boolean;
  number: number;
  /** Absent or null means none. */
  optional_number: number | null;
  u32: number;
  strings: readonly string[];
  bytes: readonly number[];
  candles: readonly Candle[];
  chat_messages: readonly ChatMessage[];
  any: unknown;
}
export type Kind = keyof KindTypes;

type Arg = readonly [key: string, kind: Kind];

interface Spec {
  readonly mode: Mode;
  readonly args: readonly Arg[];
  readonly answer: unknown;
}

// Carries the answer's type only; no value is ever read from it.
const answer = <T>() => undefined as T;

const none = [] as const;

export const COMMANDS = {
  data_keys_present: { mode: "sync", args: none, answer: answer<[polygon: boolean, databento: boolean, llm: boolean]>() },
  log_event: { mode: "sync", args: [["level", "string"], ["message", "string"]], answer: answer<null>() },
  open_external: { mode: "sync", args: [["url", "string"]], answer: answer<null>() },
  open_logs: { mode: "sync", args: none, answer: answer<null>() },
  save_snapshot: { mode: "sync", args: [["bytes", "bytes"], ["name", "string"]], answer: answer<string>() },
  set_ai_enabled: { mode: "sync", args: [["enabled", "boolean"]], answer: answer<null>() },
  set_databento_key: { mode: "sync", args: [["key", "string"]], answer: answer<null>() },
  set_kronos_url: { mode: "sync", args: [["url", "string"]], answer: answer<null>() },
  set_llm_config: { mode: "sync", args: [["url", "string"], ["model", "string"]], answer: answer<null>() },
  set_llm_key: { mode: "sync", args: [["key", "string"]], answer: answer<null>() },
  set_polygon_key: { mode: "sync", args: [["key", "string"]], answer: answer<null>() },

  databento_recent_bars: { mode: "sync", args: [["symbol", "string"]], answer: answer<Candle[]>() },
  databento_stream_start: { mode: "sync", args: [["symbols", "strings"]], answer: answer<null>() },
  databento_stream_stop: { mode: "sync", args: none, answer: answer<null>() },
  latest_bar: { mode: "task", args: [["symbol", "string"]], answer: answer<Candle>() },
  load_delta: { mode: "task", args: [["symbol", "string"]], answer: answer<DeltaBar[]>() },
  load_history: { mode: "task", args: [["symbol", "string"]], answer: answer<Candle[]>() },
  probe_databento: { mode: "task", args: none, answer: answer<string>() },
  probe_polygon: { mode: "task", args: none, answer: answer<string>() },
  search_symbols: { mode: "task", args: [["query", "string"]], answer: answer<SymHit[]>() },

  agent_chat: { mode: "task", args: [["messages", "chat_messages"]], answer: answer<string>() },
  list_models: { mode: "task", args: none, answer: answer<string[]>() },
  load_forecast: { mode: "task", args: [["candles", "candles"], ["horizon", "u32"]], answer: answer<Candle[]>() },
  model_fit: { mode: "sync", args: [["model", "string"]], answer: answer<ModelFit>() },
  ollama_available: { mode: "task", args: none, answer: answer<boolean>() },
  probe_backtest: { mode: "task", args: none, answer: answer<string>() },
  probe_kronos: { mode: "task", args: none, answer: answer<string>() },
  probe_llm: { mode: "task", args: none, answer: answer<boolean>() },
  pull_model: { mode: "task", args: [["model", "string"]], answer: answer<null>() },
  recommended_models: { mode: "task", args: none, answer: answer<Recommended>() },
  run_analysis: { mode: "task", args: [["contract", "string"], ["context", "string"]], answer: answer<Analysis>() },
  run_backtest: {
    mode: "task",
    args: [["symbol", "string"], ["years", "u32"], ["back", "u32"], ["tfMin", "u32"], ["params", "any"]],
    answer: answer<unknown>(),
  },
  run_bundled_model: { mode: "task", args: [["model", "string"], ["quant", "string"]], answer: answer<string>() },
  runtime_status: { mode: "sync", args: none, answer: answer<RuntimeStatus>() },
  search_models: { mode: "task", args: [["query", "string"]], answer: answer<HfModel[]>() },
  stop_bundled_model: { mode: "sync", args: none, answer: answer<null>() },

  load_calendar: { mode: "task", args: none, answer: answer<CalendarEvent[]>() },
  load_events: { mode: "task", args: none, answer: answer<MarketEvent[]>() },
  load_flights: { mode: "task", args: none, answer: answer<Flight[]>() },

  alpaca_account: { mode: "task", args: none, answer: answer<AlpacaAccount>() },
  alpaca_cancel_order: { mode: "task", args: [["id", "string"]], answer: answer<null>() },
  alpaca_close_position: { mode: "task", args: [["symbol", "string"]], answer: answer<null>() },
  alpaca_connected: { mode: "sync", args: none, answer: answer<boolean>() },
  alpaca_disconnect: { mode: "sync", args: none, answer: answer<null>() },
  alpaca_orders: { mode: "task", args: none, answer: answer<AlpacaOrder[]>() },
  alpaca_place_order: {
    mode: "task",
    args: [["symbol", "string"], ["side", "string"], ["qty", "number"], ["orderType", "string"], ["limitPrice", "optional_number"], ["tif", "string"]],
    answer: answer<AlpacaOrder>(),
  },
  alpaca_positions: { mode: "task", args: none, answer: answer<AlpacaPosition[]>() },
  alpaca_quote: { mode: "task", args: [["symbol", "string"]], answer: answer<AlpacaQuote>() },
  alpaca_set_mode: { mode: "sync", args: [["paper", "boolean"]], answer: answer<null>() },
  alpaca_status: { mode: "sync", args: none, answer: answer<AlpacaStatus>() },
  alpaca_stream_start: { mode: "sync", args: [["symbol", "string"]], answer: answer<null>() },
  alpaca_stream_stop: { mode: "sync", args: none, answer: answer<null>() },
  set_alpaca_creds: { mode: "task", args: [["key", "string"], ["secret", "string"], ["paper", "boolean"]], answer: answer<null>() },
} as const satisfies Record<string, Spec>;

type Table = typeof COMMANDS;
export type CommandName = keyof Table;

type ArgList<N extends CommandName> = Table[N]["args"][number];

/** The argument object of command N; an optional number may be left out. */
export type ArgsOf<N extends CommandName> = {
  [A in ArgList<N> as A[1] extends "optional_number" ? never : A[0]]: KindTypes[A[1]];
} & {
  [A in ArgList<N> as A[1] extends "optional_number" ? A[0] : never]?: KindTypes[A[1]];
};

export type AnswerOf<N extends CommandName> = Table[N]["answer"];

/** A command whose arguments may all be left out may be called without an object. */
export type ArgsParam<N extends CommandName> = Partial<ArgsOf<N>> extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

/** Calls a back-end command; the answer's type follows from the table. */
export type Invoke = <N extends CommandName>(name: N, ...args: ArgsParam<N>) => Promise<AnswerOf<N>>;

/**
 * The same call handed to code that reads the answer itself (or ignores it). Written as a method so that its
 * parameters are compared both ways: the typed `invoke` and plain stand-ins in tests both fit.
 */
export type Send = {
  call<N extends CommandName>(name: N, args?: ArgsOf<N>): Promise<unknown>;
}["call"];

/** Each command's name under its own key: `command.load_history` is "load_history". */
export const command = Object.freeze(
  Object.fromEntries(Object.keys(COMMANDS).map((n) => [n, n])) as { readonly [N in CommandName]: N },
);
