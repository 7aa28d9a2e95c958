// The desk agent chat: a conversation about the focused instrument, with the watchlist and the workspace's recent
// events in its system prompt. Replies are shown as plain text with their line breaks kept.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Instrument } from "../app/catalogue";
import { useSettings } from "../app/settings";
import { deskChat } from "../market/services";
import type { MarketEvent } from "../bridge/records";
import { ChatSession } from "./chat";
import { deskSystemPrompt, remoteHost } from "./desk";

export function DeskAgentChat({ instrument, watchlist, events }: {
  instrument: Instrument; watchlist: readonly string[]; events: readonly MarketEvent[];
}) {
  const [settings] = useSettings();
  const [session] = useState(() => new ChatSession((m) => deskChat.send(m)));
  useEffect(() => {
    session.open();
    return () => session.close();
  }, [session]);
  const subscribe = useCallback((cb: () => void) => session.subscribe(cb), [session]);
  const state = useSyncExternalStore(subscribe, () => session.get());
  const [input, setInput] = useState("");
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.history, state.waiting]);

  const symbol = instrument.symbol;
  // Said plainly whenever the conversation leaves this machine.
  const host = remoteHost(settings.llmUrl);
  const send = () => {
    // The events the workspace holds now: a fetch of its own would still be out when the first question goes.
    if (session.ask(input, deskSystemPrompt(instrument, watchlist, events))) setInput("");
  };

  return (
    <aside className="desk-chat panel" aria-label="Desk Agent">
      <div className="panel-head desk-head">
        <div>
          <h3>Desk Agent</h3>
          <small className="desk-chat-where">{symbol} · {host ?? "local"}</small>
        </div>
        <span className="desk-spacer" />
        {state.history.length > 0 && (
          <button type="button" className="ghost" title="Clear conversation" onClick={() => session.clear()}>Clear</button>
        )}
      </div>
      <div className="desk-log" ref={log}>
        {state.history.length === 0 && !state.waiting && (
          <div className="desk-empty">
            <p>Ask the desk about <b>{symbol}</b>: the setup, catalysts, risk, what the events mean.</p>
            <p className="faint">{host ? `Runs on ${host}; your questions are sent there.` : "Runs on your local model; nothing leaves this machine."}</p>
          </div>
        )}
        {state.history.map((m, i) => (
          <div key={i} className={`desk-msg ${m.role === "user" ? "from-user" : "from-agent"}`}>{m.content}</div>
        ))}
        {state.waiting && <div className="desk-msg from-agent waiting">…</div>}
      </div>
      <div className="desk-input">
        <textarea
          rows={2}
          value={input}
          placeholder={`Ask about ${symbol}…`}
          aria-label={`Ask the desk about ${symbol}`}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        <button type="button" className="primary" disabled={state.waiting || input.trim() === ""} onClick={send}>Send</button>
      </div>
    </aside>
  );
}
