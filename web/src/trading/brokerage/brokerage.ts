// Thin wrappers over the brokerage commands. Outside the desktop shell every command fails,
// except that "connected" and "status" answer at once that nothing is connected.
import { isDesktop } from "../../app/ipc";
import { invoke } from "../../app/backend";
import type { AlpacaAccount, AlpacaOrder, AlpacaPosition, AlpacaQuote, AlpacaStatus } from "../../bridge/records";
import { command } from "../../bridge/commands";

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
  connected: () => (isDesktop ? invoke(command.alpaca_connected) : Promise.resolve(false)),
  account: () => invoke(command.alpaca_account),
  positions: () => invoke(command.alpaca_positions),
  quote: (symbol) => invoke(command.alpaca_quote, { symbol }),
  status: () => (isDesktop ? invoke(command.alpaca_status) : Promise.resolve({ ...NOTHING_CONNECTED })),
  setMode: (paper) => invoke(command.alpaca_set_mode, { paper }),
  placeOrder: (args) => invoke(command.alpaca_place_order, { ...args }),
  orders: () => invoke(command.alpaca_orders),
  cancelOrder: (id) => invoke(command.alpaca_cancel_order, { id }),
  closePosition: (symbol) => invoke(command.alpaca_close_position, { symbol }),
};
