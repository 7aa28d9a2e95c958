// The main window's page: top bar, chart grid, side panel, icon rail and the shared workspace state with its
// polling. Views of other areas are hosted in named places and receive the shared state.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Instrument } from "../app/catalogue";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { readStoredSettings, update as updateSettings, useSettings } from "../app/settings";
import { readText, writeText } from "../app/storage";
import { pacedCall, placeOf, type Where } from "../app/throttle";
import { startDragging } from "../bridge";
import { watchInstruments } from "../market/feed";
import { loadEvents, setAiEnabled, stopBundledModel } from "../market/services";
import { useModelTrouble } from "../market/modelHealth";
import { probeModel, useStatus } from "../market/status";
import { downFeeds, feedDownText, useHealth } from "../market/streamHealth";
import type { BookSnapshot, MarketEvent } from "../bridge/records";
import { CalendarPanel } from "../panels/CalendarPanel";
import { NewsPanel } from "../panels/NewsPanel";
import { NotesPanel } from "../panels/NotesPanel";
import { WatchlistPanel } from "../panels/WatchlistPanel";
import "../panels/panels.css";
import { activeBroker, alpaca, startAccountUpkeep } from "../trading";
import { AccountBar } from "../trading/AccountBar";
import { AccountManager } from "../trading/AccountManager";
import { AlertsPanel } from "../trading/AlertsPanel";
import { BrokerPicker } from "../trading/BrokerPicker";
import { PaperLedger } from "../trading/PaperLedger";
import { PositionsPanel } from "../trading/PositionsPanel";
import { QuoteBadge } from "../trading/QuoteBadge";
import { DomLadder, type DomLadderProps } from "../trading/DomLadder";
import { TradePanel, type TradePanelProps } from "../trading/TradePanel";
import { DeskRoot } from "../desk/DeskView";
import { ChartGrid } from "./ChartGrid";
import { LayoutsMenu } from "./chrome/LayoutsMenu";
import { SymbolSearch } from "../ui/SymbolSearch";
import { TickerTape } from "./chrome/TickerTape";
import { UpdateBanner } from "./chrome/UpdateBanner";
import { WindowControls } from "./chrome/WindowControls";
import { SettingsDialog } from "../settings/SettingsDialog";
import { WorkspaceContext, type WorkspaceApi } from "../ui/workspaceContext";
import { IconRail } from "./IconRail";
import { LayoutPicker } from "./LayoutPicker";
import { SidePanel } from "./SidePanel";
import {
  addToWatchlist, cycleLinkGroup, defaultQty, focusCell, focusedInstrument, isMainView, loadAiEnabled, loadGrid, loadShowDom,
  loadSideCollapsed, loadSideWidth, loadWatchlist, pickSymbol, railHighlight, removeFromWatchlist, reorderWatchlist, saveFlag, saveGrid, saveSideWidth,
  saveWatchlist, selectView, setCellSymbol, setLayout, watchlistItems, WS_KEYS, type GridState, type LayoutId,
  type RailId, type ViewState, BookHolder, bookMark,
} from "./state";
import { POLL_MS, usePoll } from "../app/timers";
import "./workspace.css";
import { command } from "../bridge/commands";

// The map library is most of the page's code and only the War Room needs it: it loads when the War Room is first
// opened, so the page (and every chart) starts without fetching and compiling it.
const WarRoomMap = lazy(() => import("../warroom/WarRoomMap").then((m) => ({ default: m.WarRoomMap })));

const VIEW_TITLES: Record<string, string> = {
  watchlist: "Watchlist", news: "News", warroom: "War Room", desk: "Desk", positions: "Positions",
  alerts: "Alerts", calendar: "Calendar", notes: "Notes",
};

/** A place another view fills; empty until that view is in. */
function ViewSlot({ name, title, className }: { name: string; title?: string; className?: string }) {
  return (
    <section className={`view-slot ${className ?? ""}`} data-slot={name}>
      {title && <div className="panel-head"><h3>{title}</h3></div>}
    </section>
  );
}

function isDragSource(t: EventTarget | null): boolean {
  const el = t as Element | null;
  return !el?.closest?.("button, input, select, textarea, a, .tape-item, .symsearch-list");
}

/**
 * The focused instrument's book, redrawing only its own views when a new one comes: each view in its turn of
 * the frames the live views share, where `where` says it draws.
 */
function useHeldBook(books: BookHolder, symbol: string, where?: Where) {
  const subscribe = useCallback((cb: () => void) => {
    // The book comes from a chart's paced repaint already: one more turn, whatever the rate.
    const paced = pacedCall(cb, () => 0, where);
    const off = books.subscribe(paced.call);
    return () => {
      paced.stop();
      off();
    };
  }, [books, where]);
  return useSyncExternalStore(subscribe, () => books.bookFor(symbol));
}

function usePlace(selector: string): Where {
  const [place] = useState(() => placeOf(() => document.querySelector(selector)));
  return place;
}

function BookTradePanel({ books, ...p }: Omit<TradePanelProps, "book"> & { books: BookHolder }) {
  return <TradePanel {...p} book={useHeldBook(books, p.instrument.symbol, usePlace(".trade-panel"))} />;
}

function BookDomLadder({ books, ...p }: Omit<DomLadderProps, "book"> & { books: BookHolder }) {
  return <DomLadder {...p} book={useHeldBook(books, p.instrument.symbol, usePlace(".dom-pane"))} />;
}

export function WorkspaceShell() {
  const [settings] = useSettings();
  const status = useStatus();
  const down = downFeeds(useHealth());
  const modelTrouble = useModelTrouble();
  const [grid, setGrid] = useState<GridState>(loadGrid);
  const [watchlist, setWatchlist] = useState<string[]>(loadWatchlist);
  const [showDom, setShowDom] = useState(loadShowDom);
  const [sideWidth, setSideWidth] = useState(loadSideWidth);
  const [views, setViews] = useState<ViewState>(() => ({ view: "watchlist", collapsed: loadSideCollapsed(), settingsOpen: false }));
  const [aiOn, setAiOn] = useState(loadAiEnabled);
  const [events, setEvents] = useState<MarketEvent[]>([]);
  const [books] = useState(() => new BookHolder());
  const [forecastOn, setForecastOn] = useState(false);
  const [alpacaConnected, setAlpacaConnected] = useState(false);
  const [brokerPickerOpen, setBrokerPickerOpen] = useState(false);
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [colWeights, setColWeights] = useState<number[]>([1]);
  const [rowWeights, setRowWeights] = useState<number[]>([1]);
  const focused = focusedInstrument(grid);
  const [qty, setQty] = useState(() => defaultQty(focused));
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Start: brokerage connection, the one-time broker migration, the model settings to the back end.
  useEffect(() => {
    alpaca.connected().then((c) => alive.current && setAlpacaConnected(c === true), () => alive.current && setAlpacaConnected(false));
    if (readText(WS_KEYS.brokerMigrated) == null) {
      alpaca.connected().then((c) => {
        writeText(WS_KEYS.brokerMigrated, "1");
        if (c === true) updateSettings({ activeBroker: "alpaca" });
      }, () => {});
    }
    if (isDesktop) {
      const s = readStoredSettings();
      invoke(command.set_llm_config, { url: s.llmUrl, model: s.llmModel }).catch((e) => console.warn("set_llm_config failed", e));
      invoke(command.set_kronos_url, { url: s.kronosUrl }).catch((e) => console.warn("set_kronos_url failed", e));
    }
    return startAccountUpkeep();
  }, []);

  // News events now and every 60 s; answers after the shell has gone are dropped.
  usePoll((ok) => {
    void loadEvents().then((list) => {
      if (ok()) setEvents(list);
    });
  }, POLL_MS.events);

  // The AI switch: stored, sent, and the model probed every 20 s while it is on.
  useEffect(() => {
    saveFlag(WS_KEYS.aiEnabled, aiOn);
    void setAiEnabled(aiOn);
  }, [aiOn]);
  usePoll(() => {
    void probeModel();
  }, POLL_MS.modelProbe, aiOn);

  const items = useMemo(() => watchlistItems(watchlist), [watchlist]);
  useEffect(() => watchInstruments(items), [items]);
  // The quote polling stops with the shell.
  useEffect(() => () => watchInstruments([]), []);

  // Focus change: order quantity back to the instrument's step, the symbol stored.
  useEffect(() => {
    setQty(defaultQty(focused));
    writeText(WS_KEYS.active, focused.symbol);
  }, [focused]);

  // The focused chart's book marks its price; the book stays with the instrument that reported it, so right
  // after a focus change it is not the new one's.
  const focusedSymbol = useRef(focused.symbol);
  focusedSymbol.current = focused.symbol;
  const markBook = useCallback(() => {
    const sym = focusedSymbol.current;
    const book = books.bookFor(sym);
    const price = bookMark(book);
    if (book && price !== null) activeBroker.mark(sym, price, "live", book.source ?? "real", book.at);
  }, [books]);
  useEffect(markBook, [markBook, focused.symbol]);

  useEffect(() => {
    activeBroker.refreshActiveBroker();
  }, [settings.activeBroker]);

  useEffect(() => saveGrid(grid), [grid]);
  useEffect(() => saveWatchlist(watchlist), [watchlist]);
  useEffect(() => saveFlag(WS_KEYS.showDom, showDom), [showDom]);
  useEffect(() => saveSideWidth(sideWidth), [sideWidth]);
  useEffect(() => saveFlag(WS_KEYS.sideCollapsed, views.collapsed), [views.collapsed]);

  // ---- shell operations ----
  const onPickSymbol = useCallback((inst: Instrument) => setGrid((g) => pickSymbol(g, inst)), []);
  const onSetCellSymbol = useCallback((i: number, inst: Instrument) => setGrid((g) => setCellSymbol(g, i, inst)), []);
  const onFocus = useCallback((i: number) => setGrid((g) => focusCell(g, i)), []);
  const onCycle = useCallback((i: number) => setGrid((g) => cycleLinkGroup(g, i)), []);
  const onLayout = useCallback((id: LayoutId) => setGrid((g) => setLayout(g, id)), []);
  const onSelectView = useCallback((id: RailId) => setViews((s) => selectView(s, id)), []);
  const onWeights = useCallback((axis: "col" | "row", w: number[]) => (axis === "col" ? setColWeights(w) : setRowWeights(w)), []);
  const onBook = useCallback((inst: Instrument, b: BookSnapshot) => {
    books.set(inst.symbol, b);
    markBook();
  }, [books, markBook]);
  const onForecast = useCallback((on: boolean) => setForecastOn(on), []);

  const api = useMemo<WorkspaceApi & { grid: GridState }>(() => ({
    grid, focused, watchlist, watchItems: items, qty, setQty, events, aiOn, forecastOn, alpacaConnected,
    setAi: (on) => {
      setAiOn(on);
      if (!on) {
        setForecastOn(false);
        void stopBundledModel();
      }
    },
    setForecast: setForecastOn,
    pickSymbol: onPickSymbol,
    addToWatchlist: (inst) => setWatchlist((w) => addToWatchlist(w, inst)),
    removeFromWatchlist: (sym) => setWatchlist((w) => removeFromWatchlist(w, sym)),
    reorderWatchlist: (a, b) => setWatchlist((w) => reorderWatchlist(w, a, b)),
    closeSettings: () => setViews((v) => ({ ...v, settingsOpen: false })),
    openBrokerPicker: () => setBrokerPickerOpen(true),
    closeBrokerPicker: () => {
      setBrokerPickerOpen(false);
      alpaca.connected().then((c) => alive.current && setAlpacaConnected(c === true), () => alive.current && setAlpacaConnected(false));
    },
    openAccounts: () => setAccountsOpen(true),
    closeAccounts: () => setAccountsOpen(false),
  }), [grid, focused, watchlist, items, qty, events, aiOn, forecastOn, alpacaConnected, onPickSymbol]);

  const main = isMainView(views.view);
  const highlight = railHighlight(views);
  const railSide = settings.iconRailSide === "top" || settings.iconRailSide === "left" ? settings.iconRailSide : "right";
  const shared = grid.layout !== "1";
  const rail = <IconRail highlight={highlight} onSelect={onSelectView} orientation={railSide === "top" ? "horizontal" : "vertical"} />;

  const sideView = (() => {
    switch (views.view) {
      case "positions":
        return settings.activeBroker === "alpaca"
          ? <PositionsPanel key={`pos-${alpacaConnected}`} connected={alpacaConnected} instrument={focused} openPicker={api.openBrokerPicker} />
          : <PaperLedger />;
      case "alerts":
        return <AlertsPanel instrument={focused} />;
      case "watchlist":
        return (
          <WatchlistPanel
            items={items}
            focusedSymbol={focused.symbol}
            pickSymbol={api.pickSymbol}
            addToWatchlist={api.addToWatchlist}
            removeFromWatchlist={api.removeFromWatchlist}
            reorderWatchlist={api.reorderWatchlist}
          />
        );
      case "news":
        return <NewsPanel events={events} watchItems={items} />;
      case "calendar":
        return <CalendarPanel fjEmbed={settings.fjEmbed} />;
      case "notes":
        return <NotesPanel />;
      default:
        return <ViewSlot name={`${views.view}-panel`} title={VIEW_TITLES[views.view]} />;
    }
  })();

  return (
    <WorkspaceContext.Provider value={api}>
    <div className={`workspace rail-${railSide}`} data-view={views.view}>
      <UpdateBanner />
      <header
        className="top-bar"
        data-drag-region=""
        onPointerDown={(e) => {
          if (isDesktop && e.button === 0 && isDragSource(e.target)) void startDragging().catch(() => {});
        }}
      >
        <span className="logo" data-drag-region="">tickvane</span>
        <SymbolSearch
          className="top-search"
          placeholder="Search symbol…"
          onPick={onPickSymbol}
          isWatched={(i) => watchlist.includes(i.symbol)}
          onToggleWatch={(i) => (watchlist.includes(i.symbol) ? api.removeFromWatchlist(i.symbol) : api.addToWatchlist(i))}
        />
        <div className="tape-slot">
          <TickerTape items={items} onPick={onPickSymbol} />
        </div>
        <div className="tb-right">
          {!main && (
            <>
              <LayoutPicker layout={grid.layout} onChange={onLayout} />
              <LayoutsMenu />
              <button type="button" className={`tb-btn${showDom ? " active" : ""}`} title="Toggle DOM panel" onClick={() => setShowDom((d) => !d)}>
                DOM
              </button>
            </>
          )}
          <button type="button" className="tb-btn" title="Switch broker" onClick={api.openBrokerPicker}>
            <span className="pill">{settings.activeBroker === "alpaca" ? "Alpaca" : "Paper"}</span>
          </button>
          <button
            type="button"
            className="tb-btn status-btn"
            title="Data + AI status, click for Settings"
            onClick={() => onSelectView("settings")}
          >
            {down.length > 0 ? (
              <span className="pill down" title={feedDownText(down)}>Feed down</span>
            ) : (
              <span className={`pill${status.data === "live" ? " live" : ""}`}>{status.data === "live" ? "Live" : "Sim"}</span>
            )}
            <span className={`pill${aiOn && status.model === "on" && !modelTrouble ? " live" : ""}${aiOn && modelTrouble ? " down" : ""}`}
              title={aiOn ? modelTrouble?.reason : undefined}>{aiOn ? "AI" : "AI off"}</span>
          </button>
          <WindowControls />
        </div>
      </header>
      {railSide === "top" && rail}
      <div className="ws-main">
        {railSide === "left" && rail}
        <div className="ws-body">
          {/* The charts stay while the Desk or the War Room covers them: their drawings, replay and indicators
              are there on return, nothing is loaded again, and hidden panes are not painted. */}
          <div className={`ws-charts${main ? " covered" : ""}`} aria-hidden={main || undefined}>
            <div className="chart-section">
              {settings.activeBroker === "paper" && <AccountBar onManage={api.openAccounts} onConnect={api.openBrokerPicker} />}
              {!main && (
                <div className="badge-slot" key={`${focused.dbSymbol}-${alpacaConnected}`}>
                  <QuoteBadge instrument={focused} connected={alpacaConnected} enabled={settings.showQuoteBadge} />
                </div>
              )}
              {shared && <div id="chart-toolbar-shared" className="shared-toolbar" />}
              <div className="grid-row">
                {shared && <div id="chart-draw-shared" className="shared-draw" />}
                <ChartGrid
                  grid={grid}
                  colWeights={colWeights}
                  rowWeights={rowWeights}
                  onWeights={onWeights}
                  events={events}
                  qty={qty}
                  forecastOn={forecastOn}
                  onForecastToggle={onForecast}
                  onFocus={onFocus}
                  onCycleGroup={onCycle}
                  onSetCellSymbol={onSetCellSymbol}
                  onBook={onBook}
                  hidden={main}
                />
                {!main && settings.showTradeButtons && <BookTradePanel books={books} instrument={focused} qty={qty} setQty={setQty} />}
              </div>
            </div>
            {/* Covered, the ladder and the side panel keep their place, so the charts keep their size. */}
            {showDom && (
              <section className="view-slot dom-pane" data-slot="DomLadder">
                {!main && <BookDomLadder books={books} instrument={focused} qty={qty} />}
              </section>
            )}
            {!views.collapsed && (
              <SidePanel width={sideWidth} onWidth={setSideWidth}>
                {!main && sideView}
              </SidePanel>
            )}
          </div>
          {main && (
            views.view === "desk"
              ? <section className="view-slot main-view"><DeskRoot /></section>
              : <section className="view-slot main-view" data-slot="WarRoom"><Suspense fallback={null}><WarRoomMap /></Suspense></section>
          )}
        </div>
        {railSide === "right" && rail}
      </div>
      {views.settingsOpen && <SettingsDialog onClose={api.closeSettings} />}
      {brokerPickerOpen && <BrokerPicker onClose={api.closeBrokerPicker} />}
      {accountsOpen && <AccountManager onClose={api.closeAccounts} />}
    </div>
    </WorkspaceContext.Provider>
  );
}
