// The first-run card: asks for a free market-data key before the workspace is first shown.
import { Check, Loader2 } from "lucide-react";
import { useState } from "react";
import { invoke, isDesktop } from "../app/ipc";
import { LINKS, openOutside } from "../app/links";
import { getSettings, update } from "../app/settings";
import { connectKey, finishOnboarding, primaryLabel, type CardStatus } from "./onboarding";
import "./chrome/chrome.css";

function Mark() {
  return (
    <svg width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
      <polyline points="2,16 7,10 11,13 16,5 20,8" fill="none" stroke="#5c9bf5" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function OnboardingCard({ onDone }: { onDone: () => void }) {
  const [key, setKey] = useState(() => getSettings().polygonKey);
  const [status, setStatus] = useState<CardStatus>({ state: "idle", message: "" });
  const done = () => {
    finishOnboarding();
    onDone();
  };
  const primary = () => {
    if (status.state === "ok") return done();
    if (status.state === "checking") return;
    void connectKey(key, { desktop: isDesktop, setKey: (k) => update({ polygonKey: k }), invoke, onStatus: setStatus });
  };
  return (
    <div className="onboarding">
      <div className="onboarding-card card" role="dialog" aria-label="Connect live market data">
        <div className="onboarding-brand">
          <Mark />
          <span className="logo">tickvane</span>
        </div>
        <h2>Connect live market data</h2>
        <p className="secondary">
          Optional. tickvane runs on demo data out of the box. Add a <b>free</b> Polygon key for real stocks, ETFs, FX &amp; crypto. No credit card.
        </p>
        <details className="guide">
          <summary>How do I get a free key?</summary>
          <ol>
            <li>Press “Get a free key →” to open Polygon’s sign-up page and sign up; no credit card is needed.</li>
            <li>Copy the “API key” from your Polygon dashboard.</li>
            <li>Paste it in the box below and press “Connect”.</li>
          </ol>
        </details>
        <div className="field-head">
          <label htmlFor="onboarding-key">Polygon key</label>
          <button type="button" className="link-btn" onClick={() => openOutside(LINKS.polygonSignup, isDesktop, invoke)}>
            Get a free key →
          </button>
        </div>
        <input
          id="onboarding-key"
          type="text"
          autoComplete="off"
          spellCheck={false}
          placeholder="paste your Polygon key"
          value={key}
          onChange={(e) => {
            setKey(e.target.value);
            setStatus({ state: "idle", message: "" });
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") primary();
          }}
        />
        {status.message && status.state === "ok" && (
          <div className="card-status ok" role="status">
            <Check size={13} /> {status.message}
          </div>
        )}
        {status.message && status.state === "bad" && (
          <div className="card-status error" role="alert">
            {status.message}
          </div>
        )}
        <button type="button" className="primary onboarding-go" disabled={status.state === "checking"} onClick={primary} data-state={status.state}>
          {status.state === "checking" && <Loader2 size={13} className="spin" />}
          {primaryLabel(status.state)}
        </button>
        <button type="button" className="link-btn onboarding-skip" onClick={done}>
          Skip for now, use demo data →
        </button>
        <p className="faint">Change this anytime in Settings → Market data. Real CME futures (Databento) live there too.</p>
      </div>
    </div>
  );
}
