// The broker picker: paper trading, the brokerage with the user's own key pair, and the brokers still to come.
import { useEffect, useRef, useState } from "react";
import { isDesktop } from "../app/ipc";
import { update as updateSettings } from "../app/settings";
import { useModal } from "../app/useModal";
import { alpaca } from "./brokerage/brokerage";
import { alpacaAccount, alpacaDisconnect, connectAlpaca, searchBrokers, setAlpacaCreds, type BrokerEntry, type ConnectResult } from "./brokerage/brokers";
import "./accounts.css";

const setBroker = (id: "alpaca" | "paper") => updateSettings({ activeBroker: id });

function Mark({ b }: { b: Pick<BrokerEntry, "mark" | "color"> }) {
  return <span className="bp-mark" style={{ background: b.color }}>{b.mark}</span>;
}

type ConnState = "checking" | "form" | "connected";

/** The brokerage connect view: the stored connection, or the key-pair form. */
export function AlpacaConnect({ onBack, onDone }: { onBack: () => void; onDone: () => void }) {
  const [state, setState] = useState<ConnState>(isDesktop ? "checking" : "form");
  const [otherKeys, setOtherKeys] = useState(false);
  const [key, setKey] = useState("");
  const [secret, setSecret] = useState("");
  const [paper, setPaper] = useState(true);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ConnectResult | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    if (isDesktop) {
      alpaca.connected().then(
        (c) => alive.current && setState(c === true ? "connected" : "form"),
        () => alive.current && setState("form"),
      );
    }
    return () => {
      alive.current = false;
    };
  }, []);

  const connect = async () => {
    setBusy(true);
    setResult(null);
    const r = await connectAlpaca({ desktop: isDesktop, setCreds: setAlpacaCreds, account: alpacaAccount, setBroker }, key, secret, paper);
    if (!alive.current) return;
    if (r.ok) {
      setKey("");
      setSecret("");
      setOtherKeys(false);
      setState("connected");
    }
    setResult(r);
    setBusy(false);
  };

  const disconnect = async () => {
    if (isDesktop) await alpacaDisconnect().catch(() => {});
    setBroker("paper");
    if (!alive.current) return;
    setOtherKeys(false);
    setState("form");
    setResult(null);
  };

  const canConnect = key.trim() !== "" && secret.trim() !== "" && !busy;
  const showForm = state === "form" || (state === "connected" && otherKeys);
  return (
    <div className="bp-connect">
      <button type="button" className="ghost bp-back" onClick={onBack}>← All brokers</button>
      <div className="bp-connect-card">
        <Mark b={{ mark: "Al", color: "#f2b417" }} />
        <div>
          <div className="bp-connect-title">Connect Alpaca</div>
          <div className="faint">Your keys are stored in your OS keychain, never in the app's files. Create them in the Alpaca dashboard (paper or live).</div>
        </div>
      </div>
      {state === "checking" && <div className="bp-checking faint">Checking your saved connection…</div>}
      {showForm && (
        <form
          className="bp-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (canConnect) void connect();
          }}
        >
          <label className="bp-field">
            <span>API Key ID</span>
            <input type="text" name="alpaca-key" value={key} placeholder="PK… or AK…" spellCheck={false} autoComplete="off" autoCorrect="off" autoCapitalize="off" onChange={(e) => setKey(e.target.value)} />
          </label>
          <label className="bp-field">
            <span>Secret Key</span>
            <input type="password" name="alpaca-secret" value={secret} placeholder="paste your secret" autoComplete="off" onChange={(e) => setSecret(e.target.value)} />
          </label>
          <label className="bp-check">
            <input type="checkbox" checked={paper} onChange={(e) => setPaper(e.target.checked)} /> Paper account (recommended to start)
          </label>
          <div className="bp-actions">
            <button type="submit" className="primary" disabled={!canConnect}>{busy ? "Connecting…" : "Connect"}</button>
            {otherKeys && <button type="button" onClick={() => setOtherKeys(false)}>Cancel</button>}
          </div>
        </form>
      )}
      {state === "connected" && !otherKeys && (
        <div className="bp-connected">
          {!result && <div className="faint">Connected. Your keys are held securely in the OS keychain.</div>}
          <div className="bp-actions">
            <button type="button" onClick={() => (setOtherKeys(true), setResult(null))}>Use different keys</button>
            <button type="button" onClick={() => void disconnect()}>Disconnect</button>
            <button
              type="button"
              className="primary"
              onClick={() => {
                setBroker("alpaca");
                onDone();
              }}
            >
              Use Alpaca
            </button>
          </div>
        </div>
      )}
      {result && <div className={`bp-connect-result ${result.ok ? "ok" : "bad"}`}>{result.text}</div>}
    </div>
  );
}

export function BrokerPicker({ onClose }: { onClose: () => void }) {
  const ref = useModal();
  const [view, setView] = useState<"list" | "connect">("list");
  const [query, setQuery] = useState("");
  const shown = searchBrokers(query);
  const choose = (b: BrokerEntry) => {
    if (b.status !== "live") return;
    if (b.id === "paper") {
      setBroker("paper");
      onClose();
    } else if (b.id === "alpaca") {
      setView("connect");
    }
  };
  return (
    <dialog
      ref={ref}
      className={`bp-modal${view === "connect" ? " bp-narrow" : ""}`}
      aria-label="Trade with your broker"
      onCancel={(e) => {
        e.preventDefault();
        if (view === "connect") setView("list");
        else onClose();
      }}
      onMouseDown={(e) => {
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="bp-box">
        <button type="button" className="ghost bp-close" aria-label="Close" title="Close" onClick={onClose}>×</button>
        {view === "connect" ? (
          <AlpacaConnect onBack={() => setView("list")} onDone={onClose} />
        ) : (
          <>
            <h3>Trade with your broker</h3>
            <input type="search" className="bp-search" placeholder="Search brokers…" aria-label="Search brokers" value={query} onChange={(e) => setQuery(e.target.value)} />
            {shown.length === 0 ? (
              <div className="bp-empty faint">No brokers match your search.</div>
            ) : (
              <div className="bp-grid">
                {shown.map((b) => (
                  <button
                    key={b.id}
                    type="button"
                    className={`bp-card ${b.status}${b.id === "paper" ? " featured" : ""}`}
                    data-broker={b.id}
                    disabled={b.status !== "live"}
                    title={b.status === "live" ? undefined : `${b.name}: integration coming`}
                    onClick={() => choose(b)}
                  >
                    <span className={`bp-badge ${b.status}`}>{b.status === "live" ? "LIVE" : "SOON"}</span>
                    <Mark b={b} />
                    <span className="bp-name">{b.name}</span>
                    <span className="bp-note faint">{b.status === "live" ? b.note : b.kind}</span>
                  </button>
                ))}
              </div>
            )}
            <p className="bp-foot faint">
              <b>Paper Trading</b> and <b>Alpaca</b> (your own API keys) are live. More broker connections on the roadmap.
            </p>
          </>
        )}
      </div>
    </dialog>
  );
}

