// The outside services the map reads straight from the page. The hosts are build settings shared with the
// application's content-security policy, which admits exactly these (see the build's TICKVANE_HOST_* values).
export interface MapHosts {
  basemap: string;
  weatherApi: string;
  eventsApi: string;
  radar: string;
  radarApi: string;
}

declare const __MAP_HOSTS__: MapHosts | undefined;

export const MAP_HOSTS: Readonly<MapHosts> = Object.freeze(
  typeof __MAP_HOSTS__ !== "undefined" && __MAP_HOSTS__
    ? __MAP_HOSTS__
    : { basemap: "basemaps.cartocdn.com", weatherApi: "api.weather.gov", eventsApi: "eonet.gsfc.nasa.gov", radar: "rainviewer.com", radarApi: "api.rainviewer.com" },
);

export const STYLE_URL = `https://${MAP_HOSTS.basemap}/gl/dark-matter-gl-style/style.json`;
export const WEATHER_URL = `https://${MAP_HOSTS.weatherApi}/alerts/active?severity=Extreme,Severe,Moderate`;
export const EVENTS_URL = `https://${MAP_HOSTS.eventsApi}/api/v3/events?status=open&days=14`;
export const RADAR_INDEX_URL = `https://${MAP_HOSTS.radarApi}/public/weather-maps.json`;
