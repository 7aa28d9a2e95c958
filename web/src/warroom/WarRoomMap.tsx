// The War Room: a full-size dark world map with aircraft, weather alerts, natural events and the radar loop,
// and the heads-up box with its layer switches. The map is built when the view opens and removed when it goes.
import * as maplibre from "maplibre-gl";
import "maplibre-gl/dist/maplibre-gl.css";
import { useEffect, useRef, useState } from "react";
import { loadFlights } from "../market/services";
import { WarRoom, type HudState } from "./controller";
import { aircraftText, feedStateText, readToggles, writeToggles, type LayerToggles, type ToggleKey } from "./warroom";
import "./warroom.css";

const SWITCHES: readonly [ToggleKey, string][] = [
  ["airline", "Airlines"], ["other", "Other"], ["weather", "Weather"], ["radar", "Radar"], ["events", "Events"],
];

export function WarRoomMap() {
  const el = useRef<HTMLDivElement>(null);
  const room = useRef<WarRoom | null>(null);
  const [toggles, setToggles] = useState<LayerToggles>(readToggles);
  const [hud, setHud] = useState<HudState>({ total: 0, live: false, weather: null, events: null, failed: null });
  const first = useRef(toggles);

  useEffect(() => {
    const w = new WarRoom(el.current as HTMLDivElement, first.current, setHud, { maplibre, loadFlights });
    room.current = w;
    return () => {
      w.destroy();
      room.current = null;
    };
  }, []);

  const flip = (k: ToggleKey) => {
    const next = { ...toggles, [k]: !toggles[k] };
    setToggles(next);
    writeToggles(next);
    room.current?.setToggles(next);
  };
  const count = (k: ToggleKey) => (k === "weather" ? hud.weather : k === "events" ? hud.events : null);

  return (
    <div className="warroom">
      <div ref={el} className="warroom-map" />
      <div className="warroom-hud">
        <div className="wr-title">MACRO WAR ROOM</div>
        <div className="wr-count">{aircraftText(hud.total)}</div>
        <div className={`wr-feed${hud.live ? " live" : ""}`}>{feedStateText(hud.live)}</div>
        <div className="wr-switches">
          {SWITCHES.map(([k, label]) => {
            const n = count(k);
            return (
              <button key={k} type="button" className={`wr-switch${toggles[k] ? " on" : ""}`} data-layer={k}
                aria-pressed={toggles[k]} onClick={() => flip(k)}>
                {n === null ? label : `${label} · ${n}`}
              </button>
            );
          })}
        </div>
        {hud.failed && <div className="wr-failed">{hud.failed}</div>}
      </div>
      <div className="warroom-credit">
        Aircraft: ADS-B aggregators · Alerts: National Weather Service · Radar: RainViewer · Events: NASA EONET ·
        Basemap: CARTO, OpenStreetMap contributors
      </div>
    </div>
  );
}
