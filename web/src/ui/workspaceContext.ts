// The shared workspace state and operations, for the views the shell hosts (the grid itself stays the shell's).
import { createContext, useContext } from "react";
import type { Instrument } from "../app/catalogue";
import type { MarketEvent } from "../bridge/records";

export interface WorkspaceApi {
  focused: Instrument;
  watchlist: string[];
  watchItems: Instrument[];
  qty: number;
  setQty(q: number): void;
  events: MarketEvent[];
  aiOn: boolean;
  setAi(on: boolean): void;
  forecastOn: boolean;
  setForecast(on: boolean): void;
  alpacaConnected: boolean;
  pickSymbol(inst: Instrument): void;
  addToWatchlist(inst: Instrument): void;
  removeFromWatchlist(symbol: string): void;
  reorderWatchlist(dragged: string, target: string): void;
  closeSettings(): void;
  closeBrokerPicker(): void;
  openBrokerPicker(): void;
  openAccounts(): void;
  closeAccounts(): void;
}

export const WorkspaceContext = createContext<WorkspaceApi | null>(null);

export function useWorkspace(): WorkspaceApi | null {
  return useContext(WorkspaceContext);
}
