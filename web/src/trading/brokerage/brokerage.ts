// Thin wrappers over the brokerage commands. Outside the desktop shell every command fails,
// except that "connected" and "status" answer at once that nothing is connected.
import { invoke, isDesktop } from "../../app/ipc";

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

export interface PlaceOrderArgs {
  symbol: string;
  side: string;
  qty: number;
  orderType: string;
  limitPrice: number | null;
  tif: string;
}

export interface BrokerageApi {
  connected(): Promise<boolean>;
  account(): Promise<AlpacaAccount>;
  positions(): Promise<AlpacaPosition[]>;
  quote(symbol: string): Promise<AlpacaQuote>;
  status(): Promise<AlpacaStatus>;
  setMode(paper: boolean): Promise<null>;
  placeOrder(args: PlaceOrderArgs): Promise<AlpacaOrder>;
  orders(): Promise<AlpacaOrder[]>;
  cancelOrder(id: string): Promise<null>;
  closePosition(symbol: string): Promise<null>;
}

const NOTHING_CONNECTED: AlpacaStatus = Object.freeze({ paper_connected: false, live_connected: false, paper_mode: true });

export const alpaca: BrokerageApi = {
  connected: () => (isDesktop ? invoke<boolean>("alpaca_connected") : Promise.resolve(false)),
  account: () => invoke<AlpacaAccount>("alpaca_account"),
  positions: () => invoke<AlpacaPosition[]>("alpaca_positions"),
  quote: (symbol) => invoke<AlpacaQuote>("alpaca_quote", { symbol }),
  status: () => (isDesktop ? invoke<AlpacaStatus>("alpaca_status") : Promise.resolve({ ...NOTHING_CONNECTED })),
  setMode: (paper) => invoke<null>("alpaca_set_mode", { paper }),
  placeOrder: (args) => invoke<AlpacaOrder>("alpaca_place_order", { ...args }),
  orders: () => invoke<AlpacaOrder[]>("alpaca_orders"),
  cancelOrder: (id) => invoke<null>("alpaca_cancel_order", { id }),
  closePosition: (symbol) => invoke<null>("alpaca_close_position", { symbol }),
};
