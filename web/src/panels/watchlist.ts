// Number rules of the watchlist rows.

/** Two decimals, "+" before zero and above, then "%". */
export function changeText(pct: number): string {
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(2)}%`;
}

/** The flash of a new price against the previous distinct one: green up, red down, none when unchanged. */
export function flashColor(last: number, prev: number): string | null {
  if (last > prev) return "#26a69a66";
  if (last < prev) return "#ef535066";
  return null;
}
