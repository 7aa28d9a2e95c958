// The Desk: the AI bar, the advanced strip, and either the AI-off card or the analyst panel beside the chat.
import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_INSTRUMENT, type Instrument } from "../app/catalogue";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { current, useSettings } from "../app/settings";
import { useModelTrouble } from "../market/modelHealth";
import { listModels, probeKronos } from "../market/services";
import type { MarketEvent } from "../bridge/records";
import { useWorkspace } from "../ui/workspaceContext";
import { AnalystPanel } from "./AnalystPanel";
import { KRONOS_DEFAULT_URL, Latest } from "./desk";
import { DeskAgentChat } from "./DeskAgentChat";
import { ModelManager } from "./ModelManager";
import "./desk.css";
import { command } from "../bridge/commands";

export interface DeskProps {
  instrument: Instrument;
  watchlist: readonly string[];
  events: readonly MarketEvent[];
  aiOn: boolean;
  setAi(on: boolean): void;
  forecastOn: boolean;
  setForecast(on: boolean): void;
}

/** The Desk as the workspace hosts it, fed from the shared workspace state. */
export function DeskRoot() {
  const ws = useWorkspace();
  const [aiOn, setAiLocal] = useState(false);
  const [forecastOn, setForecastLocal] = useState(false);
  return (
    <Desk
      instrument={ws?.focused ?? DEFAULT_INSTRUMENT}
      watchlist={ws?.watchlist ?? []}
      events={ws?.events ?? []}
      aiOn={ws ? ws.aiOn : aiOn}
      setAi={ws ? ws.setAi : setAiLocal}
      forecastOn={ws ? ws.forecastOn : forecastOn}
      setForecast={ws ? ws.setForecast : setForecastLocal}
    />
  );
}

function KronosStrip() {
  const [settings, update] = useSettings();
  const [check, setCheck] = useState("");
  const alive = useRef(true);
  const seq = useRef(new Latest());
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const onBlur = () => {
    setCheck("Checking…");
    const n = seq.current.next();
    void (async () => {
      // The probe asks the address just set, so the setter goes first.
      if (isDesktop) await invoke(command.set_kronos_url, { url: current().kronosUrl }).catch(() => {});
      const s = await probeKronos();
      if (alive.current && seq.current.isCurrent(n)) setCheck(s);
    })();
  };
  return (
    <div className="desk-strip strip">
      <label className="desk-field">
        <span className="caption">Kronos forecast sidecar</span>
        <input
          type="text"
          spellCheck={false}
          value={settings.kronosUrl}
          placeholder={`${KRONOS_DEFAULT_URL} · default`}
          onChange={(e) => update({ kronosUrl: e.target.value })}
          onBlur={onBlur}
        />
      </label>
      <span className="desk-kronos-status secondary" aria-live="polite">{check}</span>
      <p className="desk-hint faint">
        Point the model at your own server under <b>My server</b> in the picker. Kronos forecasts candles; see <code>docs/kronos.md</code>. Everything runs on your machine.
      </p>
    </div>
  );
}

function AiOffCard({ onTurnOn }: { onTurnOn: () => void }) {
  return (
    <div className="desk-off">
      <div className="desk-off-card card">
        <h2>Local AI is off</h2>
        <p className="secondary">
          The Desk runs a multi-agent analyst panel and a chat on a local model, and powers the chart forecast, all on your own machine. It's off by default so tickvane stays light.
        </p>
        <button type="button" className="primary" onClick={onTurnOn}>Turn on Local AI</button>
        <p className="faint">
          Needs a local model server: Ollama, LM Studio, vLLM, or your <code>docker compose up</code>. Then pick a model from the bar above.
        </p>
      </div>
    </div>
  );
}

export function Desk(props: DeskProps) {
  const { instrument, watchlist, events, aiOn, setAi, forecastOn, setForecast } = props;
  const [settings] = useSettings();
  const trouble = useModelTrouble();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [installed, setInstalled] = useState<string[]>([]);
  const [installedTick, setInstalledTick] = useState(0);
  const refreshInstalled = useCallback(() => setInstalledTick((n) => n + 1), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);

  // The installed list: whenever the AI turns on, the endpoint changes while on, or a refresh is asked for.
  useEffect(() => {
    if (!aiOn) return;
    let alive = true;
    void listModels().then((ids) => {
      if (alive) setInstalled(ids);
    });
    return () => {
      alive = false;
    };
  }, [aiOn, settings.llmUrl, installedTick]);

  return (
    <div className="desk" data-slot="Desk">
      <div className="desk-bar toolbar">
        <label className="desk-check">
          <input type="checkbox" checked={aiOn} onChange={(e) => setAi(e.target.checked)} />
          <span>Local AI</span>
        </label>
        {aiOn && (
          <>
            <button
              type="button"
              className={`desk-model-btn${trouble ? " down" : ""}`}
              aria-haspopup="dialog"
              title={trouble?.reason}
              onClick={() => {
                setDialogOpen((o) => !o);
                refreshInstalled();
              }}
            >
              <span className="desk-model-name">{settings.llmModel || "choose model"}</span>
              {trouble && <span className="desk-model-state"> · not answering</span>} ▾
            </button>
            <label className="desk-check">
              <input type="checkbox" checked={forecastOn} onChange={(e) => setForecast(e.target.checked)} />
              <span>Chart forecast · Kronos</span>
            </label>
            <span className="desk-spacer" />
            <button type="button" className="ghost" onClick={() => setAdvanced((a) => !a)}>{advanced ? "Hide" : "Advanced"}</button>
          </>
        )}
      </div>
      {aiOn && advanced && <KronosStrip />}
      {aiOn ? (
        <div className="desk-body">
          <AnalystPanel instrument={instrument} events={events} />
          <DeskAgentChat instrument={instrument} watchlist={watchlist} events={events} />
        </div>
      ) : (
        <AiOffCard onTurnOn={() => setAi(true)} />
      )}
      {aiOn && (
        <ModelManager open={dialogOpen} installed={installed} onInstalled={setInstalled} refreshInstalled={refreshInstalled} onClose={closeDialog} />
      )}
    </div>
  );
}
