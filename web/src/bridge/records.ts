// Records as the back end writes them (snake_case keys kept).

export interface Candle {
  time: number; // bar start, Unix seconds
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface TradeTick {
  symbol: string;
  price: number;
  size: number;
  time: number;
}

export interface DeltaBar {
  time: number;
  delta: number;
}

export interface BookLevel {
  price: number;
  size: number;
}

/** Where a price comes from: the market (through the back end) or the synthetic stand-in series. */
export type PriceSource = "real" | "synthetic";

export interface BookSnapshot {
  last: number;
  bids: BookLevel[];
  asks: BookLevel[];
  /** The source of `last`; absent means real. */
  source?: PriceSource;
  /** `last` is a live trade or quote, a price the market trades now, not the close of a history bar. */
  live?: boolean;
  /** When a live `last` traded or was polled (epoch ms), if known. */
  at?: number;
}

export interface MarketEvent {
  id: string;
  time: number;
  quality: string;
  title: string;
  category: string;
  source: string;
  instrument: string | null;
  reason: string | null;
  url: string | null;
  summary: string | null;
}

export interface CalendarEvent {
  time: number;
  currency: string;
  title: string;
  impact: string;
  forecast: string;
  previous: string;
}

export interface Flight {
  icao24: string;
  callsign: string;
  lat: number;
  lon: number;
  heading: number;
  altitude: number;
  velocity: number;
  on_ground: boolean;
  category: string;
}

export interface ChatMessage {
  role: string;
  content: string;
}

export interface AgentTake {
  role: string;
  text: string;
}

export interface Analysis {
  contract: string;
  analysts: AgentTake[];
  bull: string;
  bear: string;
  decision: string;
  risk: string;
}

export interface HfModel {
  id: string;
  downloads: number;
  likes: number;
  gguf: boolean;
}

export interface HwInfo {
  ram_gb: number;
  usable_gb: number;
  gpu_name: string | null;
  vram_gb: number | null;
  backend: string;
  unified_memory?: boolean;
  gpu_error?: string | null;
}

export interface RecFit {
  id: string;
  label: string;
  tag: string;
  params_b: number;
  quant: string;
  est_gb: number;
  fits: boolean;
  fit_level: string;
  speed_tps: number;
  context: number;
  score: number;
  use_case: string;
}

export interface Recommended {
  hw: HwInfo;
  models: RecFit[];
}

export interface QuantFit {
  quant: string;
  label: string;
  est_gb: number;
  fits: boolean;
  recommended: boolean;
}

export interface ModelFit {
  params_b: number | null;
  ram_gb: number;
  usable_gb: number;
  gpu_name: string | null;
  vram_gb: number | null;
  backend: string;
  quants: QuantFit[];
}

export interface RuntimeStatus {
  installed: boolean;
  running_model: string | null;
  download_pct: number | null;
}

export interface SymHit {
  symbol: string;
  name: string;
  kind: string;
}

export interface AlpacaAccount {
  status: string;
  currency: string;
  equity: number;
  cash: number;
  buying_power: number;
  paper: boolean;
}

export interface AlpacaPosition {
  symbol: string;
  qty: number;
  side: string;
  avg_entry: number;
  current_price: number;
  market_value: number;
  unrealized_pl: number;
  unrealized_plpc: number;
}

export interface AlpacaOrder {
  id: string;
  symbol: string;
  side: string;
  qty: number;
  order_type: string;
  status: string;
  filled_qty: number;
  limit_price: number | null;
  live: boolean;
}

export interface AlpacaQuote {
  symbol: string;
  last: number;
  bid: number;
  ask: number;
  change: number;
  change_pct: number;
}

export interface AlpacaStatus {
  paper_connected: boolean;
  live_connected: boolean;
  paper_mode: boolean;
}
