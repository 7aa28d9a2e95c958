// The analyst panel: runs the eight-role analysis of the focused instrument and lays out the team, the debate
// and the verdict. Every text of the answer is shown as plain text.
import { useEffect, useRef, useState } from "react";
import type { Instrument } from "../app/catalogue";
import { analysis as analysisService, fallbackReason } from "../market/services";
import { MarketDataSource } from "../market/source";
import type { Analysis, MarketEvent } from "../bridge/records";
import { analysisContext, deskLabel } from "./desk";

function Card({ title, text, tone }: { title: string; text: string; tone?: string }) {
  return (
    <div className={`desk-card card${tone ? ` tone-${tone}` : ""}`}>
      <div className="desk-card-title">{title}</div>
      <div className="desk-card-text">{text}</div>
    </div>
  );
}

export function AnalystPanel({ instrument, events }: { instrument: Instrument; events: readonly MarketEvent[] }) {
  const [result, setResult] = useState<Analysis | null>(null);
  const [running, setRunning] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const label = deskLabel(instrument);

  const run = async () => {
    if (running) return;
    setRunning(true);
    setResult(null);
    try {
      const bars = await new MarketDataSource(instrument).loadHistory();
      const answer = await analysisService.run(label, analysisContext(label, events, bars));
      if (alive.current) setResult(answer);
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  return (
    <section className="desk-panel panel" aria-label="Analyst panel">
      <div className="panel-head desk-head">
        <div>
          <h3>THE DESK</h3>
          <small>{label} · {events.length} headlines feeding the panel</small>
        </div>
        <span className="desk-spacer" />
        <button type="button" className="primary" disabled={running} onClick={() => void run()}>
          {running ? "Agents deliberating…" : "Run analysis"}
        </button>
      </div>
      <div className="desk-panel-body">
        {running && (
          <div className="desk-empty">
            <p>The panel is deliberating: four analysts → bull/bear debate → trader → risk manager.</p>
            <p className="faint">On a local model this takes a moment (eight sequential calls).</p>
          </div>
        )}
        {!running && !result && (
          <div className="desk-empty">
            <p>
              Press <b>Run analysis</b> to convene the 8-agent panel on {label}, or just ask the desk agent on the right.
            </p>
            <p className="faint">Both need a model selected above; without one you'll see a labelled preview.</p>
          </div>
        )}
        {result && fallbackReason(result) !== null && (
          <div className="desk-fault" role="alert">
            <p className="desk-fault-head">The model server could not be reached.</p>
            <p className="desk-fault-error">{fallbackReason(result)}</p>
            <p className="faint">Below is the labelled preview, not an analysis.</p>
          </div>
        )}
        {result && (
          <div className="desk-result">
            <div className="caption">Analyst team</div>
            <div className="desk-grid desk-team">
              {(Array.isArray(result.analysts) ? result.analysts : []).map((a, i) => (
                <Card key={i} title={String(a?.role ?? "")} text={String(a?.text ?? "")} />
              ))}
            </div>
            <div className="caption">The debate</div>
            <div className="desk-grid">
              <Card title="▲ Bull" text={String(result.bull ?? "")} tone="green" />
              <Card title="▼ Bear" text={String(result.bear ?? "")} tone="red" />
            </div>
            <div className="caption">Verdict</div>
            <div className="desk-grid">
              <Card title="Trader's call" text={String(result.decision ?? "")} tone="blue" />
              <Card title="Risk manager" text={String(result.risk ?? "")} tone="orange" />
            </div>
          </div>
        )}
      </div>
    </section>
  );
}
