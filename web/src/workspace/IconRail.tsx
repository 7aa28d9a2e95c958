// The icon rail that switches the workspace's views.
import { Bell, Briefcase, Calendar, Globe, List, Newspaper, NotebookPen, PieChart, SlidersHorizontal, type LucideIcon } from "lucide-react";
import type { RailId } from "./state";

export const RAIL_ENTRIES: readonly { id: RailId; label: string; icon: LucideIcon }[] = Object.freeze([
  { id: "watchlist", label: "Watchlist", icon: List },
  { id: "news", label: "News", icon: Newspaper },
  { id: "warroom", label: "War Room", icon: Globe },
  { id: "desk", label: "Desk", icon: Briefcase },
  { id: "positions", label: "Positions", icon: PieChart },
  { id: "alerts", label: "Alerts", icon: Bell },
  { id: "calendar", label: "Calendar", icon: Calendar },
  { id: "notes", label: "Notes", icon: NotebookPen },
]);

const SETTINGS = { id: "settings" as const, label: "Settings", icon: SlidersHorizontal };

export function IconRail({ highlight, onSelect, orientation }: {
  highlight: RailId | null;
  onSelect: (id: RailId) => void;
  orientation: "vertical" | "horizontal";
}) {
  const button = (e: { id: RailId; label: string; icon: LucideIcon }) => {
    const Icon = e.icon;
    return (
      <button
        key={e.id}
        type="button"
        className={`rail-btn${highlight === e.id ? " active" : ""}`}
        title={e.label}
        aria-label={e.label}
        aria-pressed={highlight === e.id}
        data-view={e.id}
        onClick={() => onSelect(e.id)}
      >
        <Icon size={20} strokeWidth={1.7} />
      </button>
    );
  };
  return (
    <nav className={`icon-rail rail ${orientation}`} aria-label="Views">
      {RAIL_ENTRIES.map(button)}
      <span className="rail-spacer" />
      {button(SETTINGS)}
    </nav>
  );
}
