// The Replay account's session: whether a replay runs, the account to return to after it, and the replay's
// clock, which its orders are placed by.
import { REPLAY_ID, type AccountMeta } from "./accountsCodec";

export function replayMeta(startBalance: number): AccountMeta {
  return { id: REPLAY_ID, name: "Replay", rules: { startBalance }, copy: false, replay: true };
}

export class ReplaySession {
  active = false;
  /** The account that was active when the replay began. */
  returnId = "";
  /** Symbol → time of the bar the replay shows now (epoch ms). */
  private clock = new Map<string, number>();

  begin(currentId: string, currentIsReplay: boolean): void {
    this.active = true;
    if (!currentIsReplay) this.returnId = currentId;
    this.clock.clear();
  }

  end(): void {
    this.active = false;
  }

  /** A replayed price of the bar shown at `at`. */
  shows(symbol: string, at: number): void {
    this.clock.set(symbol, at);
  }

  /**
   * The time a Replay order placed now counts from: just after the replayed bar shown, so the next replayed
   * bars fill it and that bar's own price does not.
   */
  placedAt(symbol: string): number {
    const shown = this.clock.get(symbol);
    return shown === undefined ? 0 : shown + 1000;
  }
}
