// The snapshot menu and the action behind it: the chart's PNG with its caption, copied or saved.
import { isDesktop } from "../../app/ipc";
import { invoke } from "../../app/backend";
import type { StoredSettings } from "../../app/settings";
import type { Instrument } from "../../app/catalogue";
import type { PaneChart } from "../library/chartApi";
import { intervalName } from "../library/intervalChoices";
import { browserSnapshotEnv, SnapshotExporter, type SnapshotAction } from "./snapshot";
import { exchangeLabel } from "../library/tables";
import { command } from "../../bridge/commands";

let exporter: SnapshotExporter | null = null;
function pageExporter(): SnapshotExporter {
  exporter ??= new SnapshotExporter(browserSnapshotEnv(isDesktop, (bytes, name) => invoke(command.save_snapshot, { bytes, name })));
  return exporter;
}

/** Runs one choice on the pane's chart; answers the flash text. */
export async function takeSnapshot(chart: PaneChart, action: SnapshotAction, instrument: Instrument, interval: number, s: Readonly<StoredSettings>): Promise<string> {
  let png: string;
  try {
    png = chart.snapshotPng();
  } catch (e) {
    console.error("snapshot failed", e);
    return "Snapshot failed";
  }
  return pageExporter().run(action, {
    png, symbol: instrument.symbol, intervalName: intervalName(interval), exchange: exchangeLabel(instrument.group),
    bg: { mode: s.chartBgMode, color: s.chartBgColor, color2: s.chartBgColor2 },
  });
}

export function SnapshotMenu({ onPick }: { onPick: (action: SnapshotAction) => void }) {
  return (
    <div className="ctb-menu menu right ctb-snapmenu">
      <div className="caption ctb-ivhead">Chart snapshot</div>
      <button type="button" className="menu-item" onClick={() => onPick("download")}>Download image</button>
      <button type="button" className="menu-item" onClick={() => onPick("copy")}>Copy image</button>
    </div>
  );
}
