// The Settings dialog: six tabs, every field writing its setting at once; the two market-data keys also go to
// the back end's keychain-backed store and are tested when the field is left.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { LINKS, openOutside } from "../app/links";
import { useSettings, type Settings } from "../app/settings";
import { TIME_ZONES } from "../chart/library/tables";
import { dataKeyAccepted } from "../market/source";
import {
  databentoLeft, DATABENTO_PLACEHOLDER, polygonLeft, POLYGON_PLACEHOLDER, readKeyFlags, SAVED_PLACEHOLDER, statusTone,
} from "./dataKeys";
import "./settings.css";
import { useModal } from "../app/useModal";
import { command } from "../bridge/commands";

export const SETTINGS_TABS = [
  { id: "data", label: "Data" },
  { id: "chart", label: "Chart" },
  { id: "trading", label: "Trading" },
  { id: "display", label: "Display" },
  { id: "about", label: "About" },
  { id: "disclosures", label: "Disclosures" },
] as const;
type TabId = (typeof SETTINGS_TABS)[number]["id"];
type Upd = (p: Partial<Settings>) => void;

const open = (url: string) => openOutside(url, isDesktop, invoke);

function Group({ title, hint, children }: { title: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <section className="set-group">
      <h4 className="caption">{title}</h4>
      {children}
      {hint && <p className="set-hint faint">{hint}</p>}
    </section>
  );
}

function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="set-row">
      <span className="set-label">{label}</span>
      {children}
    </label>
  );
}

function Color({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <Row label={label}>
      <input type="color" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />
    </Row>
  );
}

function Check({ label, value, onChange }: { label: string; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="set-row set-check">
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
      <span className="set-label">{label}</span>
    </label>
  );
}

function Choice<T extends string | number>({ label, value, options, onChange }: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
}) {
  const i = options.findIndex(([v]) => v === value);
  return (
    <Row label={label}>
      <select aria-label={label} value={i < 0 ? "" : String(i)} onChange={(e) => onChange(options[Number(e.target.value)][0])}>
        {i < 0 && <option value="" disabled />}
        {options.map(([, text], k) => (
          <option key={k} value={String(k)}>{text}</option>
        ))}
      </select>
    </Row>
  );
}

function StatusLine({ text, id }: { text: string; id: string }) {
  if (!text) return null;
  return <div className={`set-status ${statusTone(text)}`} data-status={id} role="status">{text}</div>;
}

function DataTab({ s, upd }: { s: Settings; upd: Upd }) {
  const [flags, setFlags] = useState<[boolean, boolean, boolean]>([false, false, false]);
  const [polyStatus, setPolyStatus] = useState("");
  const [dbStatus, setDbStatus] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    if (isDesktop) invoke(command.data_keys_present).then((a) => live.current && setFlags(readKeyFlags(a)), () => {});
    return () => {
      live.current = false;
    };
  }, []);
  const guard = (set: (t: string) => void) => (t: string) => live.current && set(t);
  return (
    <>
      <Group
        title="Market data"
        hint={<>Charts run on synthetic data until you add a key. Stocks &amp; FX need a <b>free</b> Polygon key; CME futures need a paid Databento key. Keys stay on this machine.</>}
      />
      <details className="guide">
        <summary>How do I get a free Polygon key?</summary>
        <ol>
          <li>Press “Get a free key →” below to open Polygon’s sign-up page and create a free account; no credit card is needed.</li>
          <li>On your Polygon dashboard, copy your <b>API key</b>.</li>
          <li>Paste it into the <b>Stocks &amp; FX · Polygon</b> box below; it verifies on its own.</li>
        </ol>
      </details>
      <div className="set-key">
        <div className="field-head">
          <label htmlFor="vane-polygon-key">Stocks &amp; FX · Polygon <span className="tag">free</span></label>
          <button type="button" className="link-btn" onClick={() => open(LINKS.polygonSignup)}>Get a free key →</button>
        </div>
        <input
          id="vane-polygon-key"
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={flags[0] ? SAVED_PLACEHOLDER : POLYGON_PLACEHOLDER}
          value={s.polygonKey}
          onChange={(e) => upd({ polygonKey: e.target.value })}
          onBlur={(e) => {
            if (isDesktop) void polygonLeft(e.target.value, invoke, guard(setPolyStatus), dataKeyAccepted);
          }}
        />
        <StatusLine text={polyStatus} id="polygon" />
      </div>
      <div className="set-key">
        <div className="field-head">
          <label htmlFor="vane-databento-key">Futures · Databento <span className="tag">paid</span></label>
          <button type="button" className="link-btn" onClick={() => open(LINKS.databentoSignup)}>Get a key →</button>
        </div>
        <input
          id="vane-databento-key"
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={flags[1] ? SAVED_PLACEHOLDER : DATABENTO_PLACEHOLDER}
          value={s.databentoKey}
          onChange={(e) => upd({ databentoKey: e.target.value })}
          onBlur={(e) => {
            if (isDesktop) void databentoLeft(e.target.value, invoke, guard(setDbStatus), dataKeyAccepted);
          }}
        />
        <StatusLine text={dbStatus} id="databento" />
      </div>
      <Group title="Calendar · optional">
        <textarea
          rows={4}
          aria-label="Custom calendar embed (optional)"
          spellCheck={false}
          placeholder="The economic calendar widget is built in. Paste a custom embed here to override it, for example to get the widget's table mode."
          value={s.fjEmbed}
          onChange={(e) => upd({ fjEmbed: e.target.value })}
        />
      </Group>
    </>
  );
}

const SIZES = [10, 11, 12, 13, 14].map((n) => [n, String(n)] as const);

function ChartTab({ s, upd }: { s: Settings; upd: Upd }) {
  const gradient = s.chartBgMode === "gradient";
  return (
    <>
      <Group title="Background">
        <Choice label="Style" value={s.chartBgMode} options={[["solid", "Solid"], ["gradient", "Gradient"]]} onChange={(v) => upd({ chartBgMode: v })} />
        <Color label={gradient ? "Top color" : "Color"} value={s.chartBgColor} onChange={(v) => upd({ chartBgColor: v })} />
        {gradient && <Color label="Bottom color" value={s.chartBgColor2} onChange={(v) => upd({ chartBgColor2: v })} />}
      </Group>
      <Group title="Candles" hint="Applied to the candle body, border, and wick.">
        <Color label="Up color" value={s.candleUpColor} onChange={(v) => upd({ candleUpColor: v })} />
        <Color label="Down color" value={s.candleDownColor} onChange={(v) => upd({ candleDownColor: v })} />
      </Group>
      <Group title="Grid">
        <Check label="Show grid lines" value={s.chartShowGrid} onChange={(v) => upd({ chartShowGrid: v })} />
        <Color label="Grid color" value={s.gridColor} onChange={(v) => upd({ gridColor: v })} />
        <Choice label="Grid style" value={s.gridStyle} options={[["dashed", "Dashed"], ["solid", "Solid"]]} onChange={(v) => upd({ gridStyle: v })} />
      </Group>
      <Group title="Crosshair">
        <Check label="Show crosshair" value={s.chartShowCrosshair} onChange={(v) => upd({ chartShowCrosshair: v })} />
        <Color label="Crosshair color" value={s.crosshairColor} onChange={(v) => upd({ crosshairColor: v })} />
      </Group>
      <Group title="Axes">
        <Color label="Text color" value={s.axisTextColor} onChange={(v) => upd({ axisTextColor: v })} />
        <Choice label="Text size" value={s.axisTextSize} options={SIZES} onChange={(v) => upd({ axisTextSize: v })} />
        <Color label="Line color" value={s.axisLineColor} onChange={(v) => upd({ axisLineColor: v })} />
      </Group>
      <Group title="Scale">
        <Choice
          label="Price scale"
          value={s.scaleMode}
          options={[["normal", "Linear"], ["log", "Logarithmic"], ["percentage", "Percentage"]]}
          onChange={(v) => upd({ scaleMode: v })}
        />
      </Group>
      <Group title="Timezone">
        <Choice
          label="Chart timezone"
          value={s.chartTimezone}
          options={TIME_ZONES.map((z) => [z.id as string, z.label] as const)}
          onChange={(v) => upd({ chartTimezone: v })}
        />
      </Group>
    </>
  );
}

function TradingTab({ s, upd }: { s: Settings; upd: Upd }) {
  return (
    <>
      <Group title="Execution">
        <Row label="Paper account · starting balance ($)">
          <input type="text" inputMode="numeric" placeholder="100000" spellCheck={false} value={s.paperBalance} onChange={(e) => upd({ paperBalance: e.target.value })} />
        </Row>
      </Group>
      <Group title="Appearance">
        <Check label="Buy/sell buttons on the chart" value={s.showTradeButtons} onChange={(v) => upd({ showTradeButtons: v })} />
        <Check label="Orders & positions on the chart" value={s.showOrdersOnChart} onChange={(v) => upd({ showOrdersOnChart: v })} />
      </Group>
      <Group title="Alerts" hint="A short chime plays alongside the on-screen toast and the desktop notification.">
        <Check label="Play a sound when a price alert fires" value={s.alertSound} onChange={(v) => upd({ alertSound: v })} />
        <Choice label="Alert volume" value={s.alertVolume} options={[[0.12, "Quiet"], [0.22, "Normal"], [0.4, "Loud"]]} onChange={(v) => upd({ alertVolume: v })} />
      </Group>
    </>
  );
}

function DisplayTab({ s, upd }: { s: Settings; upd: Upd }) {
  return (
    <>
      <Group title="Chart overlay" hint="A floating last-price and day-change readout from your connected broker, top-right of the chart. Off by default.">
        <Check label="Live quote badge on the chart" value={s.showQuoteBadge} onChange={(v) => upd({ showQuoteBadge: v })} />
      </Group>
      <Group title="Live data" hint="How often live charts and quotes repaint. Slower cuts render load on busy boards; data still streams in real time.">
        <Choice
          label="Update rate"
          value={s.dataRate}
          options={[["fast", "Fast (every frame)"], ["normal", "Normal (200ms)"], ["slow", "Slow (600ms)"]]}
          onChange={(v) => upd({ dataRate: v })}
        />
      </Group>
      <Group title="Icon rail" hint="Where the panel rail (watchlist, news, alerts, and the rest) sits.">
        <Choice label="Position" value={s.iconRailSide} options={[["right", "Right"], ["left", "Left"], ["top", "Top"]]} onChange={(v) => upd({ iconRailSide: v })} />
      </Group>
    </>
  );
}

function AboutTab() {
  return (
    <>
      <Group title="Local AI">
        <p>Local AI, the chat model and the Kronos chart forecast, now lives in the <b>Desk</b> view (sidebar). Turn it on, pick a model, and toggle the forecast there.</p>
      </Group>
      <Group title="Diagnostics">
        <p>Something acting up? tickvane writes a log of errors &amp; fallbacks (release builds included) you can review or send along.</p>
        <button type="button" className="link-btn" onClick={() => isDesktop && void invoke(command.open_logs).catch(() => {})}>Open logs folder →</button>
      </Group>
      <Group title="Legal">
        <p>
          <button type="button" className="link-btn" onClick={() => open(LINKS.terms)}>Terms →</button>
          {" · "}
          <button type="button" className="link-btn" onClick={() => open(LINKS.privacy)}>Privacy Policy →</button>
        </p>
      </Group>
    </>
  );
}

function DisclosuresTab() {
  return (
    <Group title="Risk disclosure">
      <p>tickvane is software for charting, market analysis and routing orders to the brokerage account you connect. tickvane is not a broker-dealer, exchange or registered investment adviser; it holds no funds or securities, executes no trades itself and gives no investment, legal or tax advice.</p>
      <p>Everything tickvane shows is for information and education only. Nothing in it is a recommendation, solicitation or offer to buy or sell any security or derivative, and you alone are responsible for your trading decisions.</p>
      <p>Trading involves substantial risk of loss. Leveraged products such as options and futures can lose more than your deposit. Past or back-tested results do not guarantee future results.</p>
      <p>Market data may be delayed, inaccurate or incomplete and is provided as is. Response and execution times depend on factors outside tickvane, which is not liable for losses from data errors, delays, outages or order routing.</p>
      <p>Orders sent to a connected broker are executed under that broker's own terms and disclosures. Review them, and ask a qualified financial professional when unsure.</p>
    </Group>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const [s, upd] = useSettings();
  const [tab, setTab] = useState<TabId>("data");
  const ref = useModal();
  return (
    <dialog
      ref={ref}
      className="settings-dialog"
      aria-label="Settings"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onMouseDown={(e) => {
        // The dialog element itself is hit only on its backdrop.
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="settings-box">
        <div className="settings-head">
          <h3>Settings</h3>
          <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
        </div>
        <div className="settings-main">
          <nav className="settings-nav" aria-label="Settings sections">
            {SETTINGS_TABS.map((t) => (
              <button key={t.id} type="button" data-tab={t.id} className={`settings-tab${t.id === tab ? " active" : ""}`} aria-current={t.id === tab ? "page" : undefined} onClick={() => setTab(t.id)}>
                {t.label}
              </button>
            ))}
          </nav>
          <div className="settings-body" data-open-tab={tab}>
            {tab === "data" && <DataTab s={s} upd={upd} />}
            {tab === "chart" && <ChartTab s={s} upd={upd} />}
            {tab === "trading" && <TradingTab s={s} upd={upd} />}
            {tab === "display" && <DisplayTab s={s} upd={upd} />}
            {tab === "about" && <AboutTab />}
            {tab === "disclosures" && <DisclosuresTab />}
          </div>
        </div>
      </div>
    </dialog>
  );
}
