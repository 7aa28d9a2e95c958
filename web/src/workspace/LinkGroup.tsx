// The link-group chip in a cell's corner: none, then groups 1 to 4; linked charts share their symbol.
import { LINK_COLORS, type LinkIndex } from "./state";

export function LinkGroup({ group, onCycle }: { group: LinkIndex | null; onCycle: () => void }) {
  const color = group === null ? undefined : LINK_COLORS[group];
  return (
    <button
      type="button"
      className={`link-chip${group === null ? "" : " set"}`}
      title="Link group: linked charts share their symbol"
      aria-label={group === null ? "Assign link group" : `Link group ${group + 1}`}
      style={color ? { background: color, borderColor: color } : undefined}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        onCycle();
      }}
    >
      {group === null ? "" : group + 1}
    </button>
  );
}
