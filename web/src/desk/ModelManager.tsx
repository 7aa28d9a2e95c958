// The model dialog: models sized for this machine, the installed list, the hub search with download and run,
// and the provider settings. Model names and every answer are shown as plain text.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../app/ipc";
import { update, useSettings } from "../app/settings";
import {
  DEFAULT_RUNTIME_STATUS, listModels, modelFit, ollamaAvailable, pullModel, recommendedModels, runBundledModel, runtimeStatus,
  searchModels,
} from "../market/services";
import type { HfModel, ModelFit, Recommended, RuntimeStatus } from "../bridge/records";
import {
  DEFAULT_QUANTS, LLM_PRESETS, LOCAL_SERVER_PLACEHOLDER, Latest, filterInstalled, findPreset, fitBadge, groupDigits, hardwareLine,
  offerUse, presetForUrl, pullReference, recFitText, runtimeLine, singleFlight,
} from "./desk";
import { chooseProvider, endpointLeft, enterKey, pushLlmConfig, pushModel } from "./llmConfig";

export type Tab = "recommended" | "installed" | "browse" | "server";

const TABS: { id: Tab; label: string }[] = [
  { id: "recommended", label: "For your machine" },
  { id: "installed", label: "Installed" },
  { id: "browse", label: "Download" },
  { id: "server", label: "My server" },
];

export const SEARCH_DEBOUNCE_MS = 350;
export const DIALOG_POLL_MS = 1_500;

interface Props {
  open: boolean;
  installed: string[];
  onInstalled(ids: string[]): void;
  refreshInstalled(): void;
  onClose(): void;
}

/** Lives while the Desk shows, so its tab, search and a running download outlast closing it. */
export function ModelManager({ open, installed, onInstalled, refreshInstalled, onClose }: Props) {
  const [settings] = useSettings();
  const [tab, setTab] = useState<Tab>("recommended");
  // Each tab keeps its own text: a hub query is not a filter of the installed list.
  const [filter, setFilter] = useState("");
  const [query, setQuery] = useState("");
  const [status, setStatus] = useState<RuntimeStatus>({ ...DEFAULT_RUNTIME_STATUS });
  const [rec, setRec] = useState<Recommended | null>(null);
  const [results, setResults] = useState<HfModel[]>([]);
  const [searching, setSearching] = useState(false);
  const [ollama, setOllama] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [fit, setFit] = useState<ModelFit | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [provider, setProvider] = useState(() => presetForUrl(settings.llmUrl));
  const dialog = useRef<HTMLDialogElement>(null);
  const alive = useRef(true);
  const hubSeq = useRef(new Latest());
  const recSeq = useRef(new Latest());
  const fitSeq = useRef(new Latest());
  const laterRefresh = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (laterRefresh.current) clearTimeout(laterRefresh.current);
    };
  }, []);

  // The modal element follows `open`.
  useEffect(() => {
    const d = dialog.current;
    if (!d) return;
    if (open && !d.open) {
      try {
        d.showModal();
      } catch {
        d.setAttribute("open", "");
      }
    } else if (!open && d.open) {
      d.close();
    }
  }, [open]);

  // While open: the runtime status and installed list now and every 1.5 s, one round at a time.
  useEffect(() => {
    if (!open) return;
    let on = true;
    const round = singleFlight(async () => {
      const [st, ids] = await Promise.all([runtimeStatus(), listModels()]);
      if (!on) return;
      setStatus(st);
      onInstalled(ids);
    });
    round();
    const id = setInterval(round, DIALOG_POLL_MS);
    void ollamaAvailable().then((v) => on && setOllama(v));
    return () => {
      on = false;
      clearInterval(id);
    };
  }, [open, onInstalled]);

  // The recommended list on opening and on choosing its tab; a late answer is dropped.
  useEffect(() => {
    if (!open || tab !== "recommended") {
      recSeq.current.drop();
      return;
    }
    const n = recSeq.current.next();
    void recommendedModels().then((r) => {
      if (alive.current && recSeq.current.isCurrent(n)) setRec(r);
    });
  }, [open, tab]);

  // The hub search, 350 ms after the last change of the text; only the latest search's answer is shown.
  useEffect(() => {
    if (!open || tab !== "browse") return;
    const q = query.trim();
    hubSeq.current.drop();
    if (!q) {
      setResults([]);
      setSearching(false);
      return;
    }
    // Shown as searching from the keystroke on, so an old or empty list never reads as this text's answer.
    setSearching(true);
    const timer = setTimeout(() => {
      const n = hubSeq.current.next();
      void searchModels(q).then((list) => {
        if (!alive.current || !hubSeq.current.isCurrent(n)) return;
        setResults(list);
        setSearching(false);
      });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [open, tab, query]);

  const clearSearch = () => {
    setFilter("");
    setQuery("");
  };

  const selectModel = (id: string) => {
    update({ llmModel: id });
    onClose();
    clearSearch();
    void pushModel(id);
  };

  const runLocal = async (id: string, quant: string) => {
    setBusy(id);
    setError("");
    try {
      const url = await runBundledModel(id, quant);
      update({ llmUrl: url, llmModel: quant ? `${id}:${quant}` : id });
      // The back end named the model itself; the endpoint goes with it so a hosted one is left behind.
      void pushModel("");
      onClose();
      clearSearch();
      setExpanded(null);
      setTab("installed");
      if (laterRefresh.current) clearTimeout(laterRefresh.current);
      laterRefresh.current = setTimeout(refreshInstalled, DIALOG_POLL_MS);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const pull = async (m: HfModel) => {
    const ref = pullReference(m.id);
    setBusy(m.id);
    setError("");
    try {
      await pullModel(ref);
      refreshInstalled();
      selectModel(ref);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const expand = (m: HfModel) => {
    if (expanded === m.id) {
      setExpanded(null);
      fitSeq.current.drop();
      return;
    }
    setExpanded(m.id);
    setFit(null);
    const n = fitSeq.current.next();
    if (m.gguf) {
      void modelFit(m.id).then((f) => {
        if (alive.current && fitSeq.current.isCurrent(n)) setFit(f);
      });
    }
  };

  const runButton = (id: string, quant: string, fits: boolean, overTip: string) => (
    <button
      type="button"
      className={fits ? "primary" : ""}
      disabled={busy !== null}
      title={fits ? undefined : overTip}
      onClick={(e) => {
        e.stopPropagation();
        void runLocal(id, quant);
      }}
    >
      {busy === id ? "Downloading…" : fits ? "Run" : "Run anyway"}
    </button>
  );

  const errorLine = error ? <div className="desk-error error" role="alert">{error}</div> : null;

  const recommendedTab = () => {
    if (!rec) return <div className="desk-empty">Sizing models for your machine…</div>;
    return (
      <>
        <div className="mm-hw secondary">{hardwareLine(rec.hw)}</div>
        {rec.models.length === 0 && <div className="desk-empty">Could not reach Hugging Face. Check your connection and reopen.</div>}
        {rec.models.map((m) => {
          const badge = fitBadge(m.fit_level);
          return (
            <div key={m.id} className={`mm-row row${m.fits ? "" : " dim"}`} data-model={m.id}>
              <div className="mm-main">
                <div className="mm-name">{m.label}</div>
                <div className="faint">{m.tag}</div>
              </div>
              <div className="mm-fit secondary">{recFitText(m)}</div>
              <span className={`mm-badge badge-${badge.color}`}>{badge.text}</span>
              {runButton(m.id, m.quant, m.fits, "Over your budget, may run slowly or fail.")}
            </div>
          );
        })}
        {errorLine}
        <p className="faint mm-note">A hand-picked shortlist sized to your hardware. Run fetches the model on first use, then serves it locally.</p>
      </>
    );
  };

  const installedTab = () => {
    const ids = filterInstalled(installed, filter);
    const use = offerUse(installed, filter);
    return (
      <>
        {ids.map((id) => (
          <button type="button" key={id} className={`mm-row row mm-pick${id === settings.llmModel ? " active" : ""}`} onClick={() => selectModel(id)}>
            {id}
          </button>
        ))}
        {use !== null && (
          <button type="button" className="mm-use" onClick={() => selectModel(use)}>Use “{use}”</button>
        )}
        {installed.length === 0 && filter.trim() === "" && <div className="desk-empty">{runtimeLine(status)}</div>}
      </>
    );
  };

  const fitRows = (m: HfModel) => {
    if (!fit) return <div className="desk-empty">Sizing for your machine…</div>;
    const size = fit.params_b != null ? ` · ${fit.params_b}B model` : " · size unknown, all quants shown";
    const quants = fit.quants.length > 0 ? fit.quants : DEFAULT_QUANTS;
    return (
      <>
        <div className="mm-hw secondary">{hardwareLine(fit) + size}</div>
        {quants.map((q) => (
          <div key={q.quant} className={`mm-row row mm-quant${q.fits ? "" : " dim"}`}>
            <span className="mm-q mono">{q.quant}</span>
            <span className="secondary">{q.label}</span>
            {q.recommended && <span className="tag">recommended</span>}
            <span className="mm-size faint">
              {q.est_gb != null ? `~${q.est_gb} GB` : ""}{q.fits ? "" : " · over budget"}
            </span>
            {runButton(m.id, q.quant, q.fits, "Over your RAM budget, may run slowly or fail. Run anyway.")}
          </div>
        ))}
      </>
    );
  };

  const browseTab = () => {
    if (searching) return <div className="desk-empty">Searching…</div>;
    if (query.trim() === "") return <div className="desk-empty">Search Hugging Face for a model to run locally.</div>;
    return (
      <>
        {results.length === 0 && <div className="desk-empty">No models found.</div>}
        {results.map((m) => (
          <div key={m.id} className="mm-hub" data-model={m.id}>
            <div className={`mm-row row${expanded === m.id ? " active" : ""}`} role="button" tabIndex={0} onClick={() => expand(m)}
              onKeyDown={(e) => {
                if (e.key === "Enter") expand(m);
              }}>
              <span className="mm-name">{m.id}</span>
              <span className="tag">{m.gguf ? "GGUF" : "no GGUF"}</span>
              <span className="faint">↓{groupDigits(m.downloads)} ♥{groupDigits(m.likes)}</span>
              <span className="desk-spacer" />
              {ollama && m.gguf && (
                <button type="button" title="Pull into your Ollama" disabled={busy !== null}
                  onClick={(e) => {
                    e.stopPropagation();
                    void pull(m);
                  }}>
                  {busy === m.id ? "Downloading…" : "Ollama"}
                </button>
              )}
              <span className="mm-caret">{expanded === m.id ? "▴" : "▾"}</span>
            </div>
            {expanded === m.id && (
              <div className="mm-detail">
                {m.gguf ? fitRows(m) : (
                  <>
                    <p>No GGUF build. The built-in engine (llama.cpp) only runs GGUF, so it can't load this model's original weights. It'll run fine on your own server.</p>
                    <button type="button" onClick={() => setTab("server")}>Run it on my own server →</button>
                    <p className="faint">vLLM / transformers serve the full-precision weights; point tickvane at the URL.</p>
                  </>
                )}
              </div>
            )}
          </div>
        ))}
        {errorLine}
        {results.length > 0 && (
          <p className="faint mm-note">Click a model to size quants for your machine. “Run” uses tickvane's built-in engine. First run fetches it (~tens of MB), then the model.</p>
        )}
      </>
    );
  };

  const serverTab = () => {
    const preset = findPreset(provider);
    return (
      <div className="mm-server">
        <p>
          Use a <b>cloud</b> model: just paste an API key (Gemini, OpenAI, OpenRouter, Groq), or point tickvane at your <b>own</b> OpenAI-compatible server (vLLM / LM Studio / llama.cpp). Your key stays on this machine and is sent only to the provider you pick.
        </p>
        <label className="desk-field">
          <span className="caption">Provider</span>
          <select value={provider} onChange={(e) => {
            const id = e.target.value;
            setProvider(id);
            void chooseProvider(id).then(refreshInstalled);
          }}>
            {LLM_PRESETS.map((p) => <option key={p.id} value={p.id}>{p.label}</option>)}
          </select>
        </label>
        {provider !== "local" && (
          <label className="desk-field">
            <span className="caption">API key</span>
            <input type="password" autoComplete="off" spellCheck={false} value={settings.llmKey} placeholder="paste your key, stays on this machine"
              onChange={(e) => enterKey(e.target.value)}
              onBlur={() => void pushLlmConfig().then(refreshInstalled)} />
          </label>
        )}
        <label className="desk-field">
          <span className="caption">Endpoint URL</span>
          <input type="text" spellCheck={false} value={settings.llmUrl} placeholder={LOCAL_SERVER_PLACEHOLDER}
            onChange={(e) => update({ llmUrl: e.target.value })}
            onBlur={() => {
              endpointLeft();
              void pushLlmConfig().then(refreshInstalled);
            }} />
        </label>
        <label className="desk-field">
          <span className="caption">Model</span>
          <input type="text" spellCheck={false} value={settings.llmModel} placeholder={preset?.hint || "model id"}
            onChange={(e) => update({ llmModel: e.target.value })}
            onBlur={() => void pushLlmConfig()} />
        </label>
        {provider === "local" ? (
          <p className="faint">
            Example, full safetensors with vLLM: <code className="code-block">vllm serve Qwen/Qwen2.5-7B-Instruct</code> then set the endpoint to its <code>/v1/chat/completions</code>. Nothing leaves your machine.
          </p>
        ) : (
          <p className="faint">
            Grab a key from the provider's dashboard, paste it above, set the model, and the Desk + agents use it. Models you can access also show under <b>Installed</b>.
          </p>
        )}
      </div>
    );
  };

  const searchField = tab === "installed" || tab === "browse";
  return (
    <dialog
      ref={dialog}
      className="model-manager"
      aria-label="Local model"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onClick={(e) => {
        // A click on the backdrop lands on the dialog element itself.
        if (e.target === e.currentTarget) onClose();
      }}
    >
      {open && (
        <div className="mm-frame">
          <div className="mm-head">
            <div>
              <h2>Local model</h2>
              <small>runs on your machine · nothing leaves it</small>
            </div>
            <span className="desk-spacer" />
            <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
          </div>
          <div className="tabs mm-tabs" role="tablist">
            {TABS.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={`tab${tab === t.id ? " active" : ""}`}
                onClick={() => setTab(t.id)}>{t.label}</button>
            ))}
          </div>
          {searchField && (
            <input
              key={tab}
              className="mm-search"
              type="search"
              autoFocus
              aria-label="Search models"
              spellCheck={false}
              value={tab === "browse" ? query : filter}
              placeholder={tab === "browse" ? "Search Hugging Face…" : installed.length > 0 ? "Filter models…" : "No models. Is the server up?"}
              onChange={(e) => (tab === "browse" ? setQuery : setFilter)(e.target.value)}
            />
          )}
          <div className="mm-body" data-tab={tab}>
            {tab === "recommended" && recommendedTab()}
            {tab === "installed" && installedTab()}
            {tab === "browse" && browseTab()}
            {tab === "server" && serverTab()}
          </div>
        </div>
      )}
    </dialog>
  );
}
