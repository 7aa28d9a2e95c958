// Puts off a pane's redraws so they run at most once per gap.

/**
 * Runs `fn` at most once per `gap` ms; a request inside the gap is put off to its end, a later request replacing
 * it. A run put off is handed to `later` (a turn in the frames the live views share, say), which runs it.
 */
export class RateLimiter {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly fn: () => void,
    private readonly gap = 100,
    private readonly now: () => number = () => Date.now(),
    private readonly later: (run: () => void) => void = (run) => run(),
  ) {}

  request(): void {
    const t = this.now();
    if (this.timer !== null) return;
    const wait = this.last + this.gap - t;
    if (wait <= 0) {
      this.last = t;
      this.fn();
      return;
    }
    const timer = setTimeout(() => {
      this.later(() => {
        // Cancelled while it waited its turn.
        if (this.timer !== timer) return;
        this.timer = null;
        this.last = this.now();
        this.fn();
      });
    }, wait);
    this.timer = timer;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
