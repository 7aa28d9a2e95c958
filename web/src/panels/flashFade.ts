// A price cell's flash, faded by the watchlist itself in its turns of the frames the live views share. Left to
// the engine, a flash repaints its cell in every frame for half a second, wherever the frame's other changes
// lie; with prices moving on every row that joined every frame's changes to the far side of the window.

/** CSS "ease-out", cubic-bezier(0, 0, 0.58, 1): how far the flash has faded after `x` (0 to 1) of its time. */
export function easeOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const bx = (s: number) => 3 * (1 - s) * s * s * 0.58 + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const m = (lo + hi) / 2;
    if (bx(m) < x) lo = m;
    else hi = m;
  }
  const s = (lo + hi) / 2;
  return 3 * (1 - s) * s * s + s * s * s;
}

/** The cell's background `elapsed` ms into a flash of `color` ("#rrggbbaa"), or null once it has faded out. */
export function flashAt(color: string, elapsed: number, duration = 500): string | null {
  if (!(elapsed < duration)) return null;
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!m) return null;
  const [r, g, b, a] = m.slice(1).map((h) => parseInt(h, 16));
  const alpha = (a / 255) * (1 - easeOut(Math.max(0, elapsed) / duration));
  return `rgba(${r}, ${g}, ${b}, ${Number(alpha.toFixed(4))})`;
}

interface Flash {
  color: string;
  start: number;
}

/** The flashes running, each stepped by `step` (called from the view's turn), which says whether any are left. */
export class FlashFade<E extends { style: { backgroundColor: string } }> {
  private readonly running = new Map<E, Flash>();

  constructor(
    private readonly ask: () => void,
    private readonly now: () => number = () => performance.now(),
    private readonly duration = 500,
  ) {}

  /** Starts (or starts again) the flash of `el`, shown at once. */
  start(el: E, color: string): void {
    this.running.set(el, { color, start: this.now() });
    el.style.backgroundColor = flashAt(color, 0, this.duration) ?? "";
    this.ask();
  }

  /** Shows every flash as it is now; asks for another turn while any is left. */
  step(): void {
    const t = this.now();
    for (const [el, f] of this.running) {
      const bg = flashAt(f.color, t - f.start, this.duration);
      el.style.backgroundColor = bg ?? "";
      if (bg === null) this.running.delete(el);
    }
    if (this.running.size > 0) this.ask();
  }

  /** Ends every flash (the view goes). */
  stop(): void {
    this.running.clear();
  }
}
