// The chart's time-zone button at the bottom right and its menu; a press outside the control closes it.
import { useEffect, useState } from "react";
import { useSettings } from "../../app/settings";
import { TIME_ZONES } from "../library/tables";
import { timezoneOffsetHours, timezoneOffsetLabel } from "../library/timezone";

export function TimezoneControl() {
  const [settings, updateSettings] = useSettings();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (!t?.closest?.(".cp-tz")) setOpen(false);
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [open]);
  const label = timezoneOffsetLabel(timezoneOffsetHours(settings.chartTimezone));
  return (
    <div className={`cp-tz${open ? " open" : ""}`}>
      <button type="button" className="cp-tzbtn" title="Chart timezone" onClick={() => setOpen((o) => !o)}>{label}</button>
      {open && (
        <div className="cp-tzmenu menu">
          {TIME_ZONES.map((z) => (
            <button
              key={z.id || "default"} type="button" className="menu-item"
              onClick={() => {
                updateSettings({ chartTimezone: z.id });
                setOpen(false);
              }}
            >
              <span className="tick">{settings.chartTimezone === z.id ? "✓" : ""}</span>
              <span className="tz-name">{z.label}</span>
              <span className="faint">{timezoneOffsetLabel(timezoneOffsetHours(z.id))}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
