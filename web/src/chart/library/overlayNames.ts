// Names of the overlays the pane registers (see overlays.ts), importable without the chart library.
export const MARK_OVERLAY = "vaneMark";
export const HLINE_OVERLAY = "vanePriceLine";
export const BOX_OVERLAY = "vaneBox";
export const LABEL_OVERLAY = "vaneLabel";
export const TABLE_OVERLAY = "vaneTable";
export const PROFILE_OVERLAY = "volumeProfile";
export const ALERT_GROUP = "priceAlerts";
export const ALERT_OVERLAY = "alertLine";
