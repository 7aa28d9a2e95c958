import { runScript } from "./engine";
import { packRequest, SeriesSender } from "./packing";
import { emptyResult, type Candle, type RunOptions, type RunReply, type ScriptResult } from "./types";

/** What the page needs of a background worker (the real `Worker`, or a fake in tests). */
export interface WorkerLike {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onerror: ((ev: ErrorEvent) => unknown) | null;
  onmessageerror?: ((ev: MessageEvent) => unknown) | null;
}
export type WorkerFactory = () => WorkerLike;
export type PageRunner = (source: string, candles: Candle[], options: RunOptions) => Promise<ScriptResult>;

/** How long a posted run may take before its worker is ended: the 2 s deadline is not a hard stop inside built-ins. */
export const WATCHDOG_MS = 4000;
/** How long a new worker may take to load its interpreter before the page gives up on workers. */
export const START_TIMEOUT_MS = 15000;

export const WATCHDOG_ERROR =
  "InternalError: interrupted (the script was still running 4 s after it started; its worker was restarted)";
export const CRASH_ERROR = "Indicator worker failed while running this script";
export const SKIPPED_ERROR = "Run skipped: a newer run replaced it";

interface Job {
  id: number;
  source: string;
  candles: Candle[];
  options: RunOptions;
  obsolete?: () => boolean;
  resolve: (r: ScriptResult) => void;
}

export interface ScriptWorkerOptions {
  /** Makes the worker; null when the page cannot run workers. */
  create?: WorkerFactory | null;
  /** Runs a script on the page (the fall-back). */
  runOnPage?: PageRunner;
  watchdogMs?: number;
  startTimeoutMs?: number;
}

function canUseWorkers(): boolean {
  return typeof Worker !== "undefined";
}

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "script-worker" });

/**
 * Hands runs to a background worker, one at a time, and falls back to the page when the
 * worker cannot start. Runs wait on the page side, so a run made obsolete before its turn
 * is skipped instead of piling up in the worker. A run that outlives the watchdog or
 * crashes the worker is answered with an error (never repeated on the page, where it
 * would freeze the page) and the next run gets a fresh worker.
 */
export class ScriptWorker {
  private readonly create: WorkerFactory | null;
  private readonly runOnPage: PageRunner;
  private readonly watchdogMs: number;
  private readonly startTimeoutMs: number;
  private worker: WorkerLike | null = null;
  private ready = false;
  private failed = false;
  private nextId = 1;
  private queue: Job[] = [];
  private inFlight: Job | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The bars the worker keeps of each chart, so a run after a new bar sends only the new ones. */
  private readonly series = new SeriesSender();

  constructor(opts: ScriptWorkerOptions = {}) {
    this.create = opts.create !== undefined ? opts.create : canUseWorkers() ? defaultFactory : null;
    this.runOnPage = opts.runOnPage ?? ((s, c, o) => runScript(s, c, o));
    this.watchdogMs = opts.watchdogMs ?? WATCHDOG_MS;
    this.startTimeoutMs = opts.startTimeoutMs ?? START_TIMEOUT_MS;
  }

  /** True once workers have been given up for this page. */
  get onPage(): boolean {
    return this.failed || !this.create;
  }

  run(source: string, candles: Candle[], options: RunOptions = {}, obsolete?: () => boolean): Promise<ScriptResult> {
    if (!Array.isArray(candles) || candles.length === 0) return Promise.resolve(emptyResult());
    if (this.onPage) return this.page(source, candles, options);
    return new Promise<ScriptResult>((resolve) => {
      this.queue.push({ id: this.nextId++, source, candles, options, obsolete, resolve });
      this.pump();
    });
  }

  private page(source: string, candles: Candle[], options: RunOptions): Promise<ScriptResult> {
    return this.runOnPage(source, candles, options).catch((e: unknown) =>
      emptyResult(e instanceof Error ? e.message : String(e)),
    );
  }

  private toPage(job: Job): void {
    void this.page(job.source, job.candles, job.options).then(job.resolve);
  }

  private start(): boolean {
    try {
      const w = this.create!();
      this.worker = w;
      this.series.reset();
      this.ready = false;
      w.onmessage = (ev) => {
        if (this.worker === w) this.onMessage(ev.data);
      };
      w.onerror = (ev) => {
        ev?.preventDefault?.();
        if (this.worker === w) this.onFailure();
      };
      w.onmessageerror = () => {
        if (this.worker === w) this.onFailure();
      };
      this.arm(this.startTimeoutMs);
      return true;
    } catch {
      this.giveUp();
      return false;
    }
  }

  private arm(ms: number): void {
    this.disarm();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.onTimeout();
    }, ms);
  }

  private disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private pump(): void {
    if (this.failed) {
      this.drainToPage();
      return;
    }
    if (this.inFlight) return;
    if (!this.worker && !this.start()) return;
    if (!this.ready) return;
    while (this.queue.length) {
      const job = this.queue.shift()!;
      if (job.obsolete?.()) {
        job.resolve(emptyResult(SKIPPED_ERROR));
        continue;
      }
      try {
        const { message, transfer, posted } = packRequest(job.id, job.source, job.candles, job.options, this.series);
        this.worker!.postMessage(message, transfer);
        posted();
      } catch {
        // Data the structured copy refuses never reached the worker: run it here instead.
        this.toPage(job);
        continue;
      }
      this.inFlight = job;
      this.arm(this.watchdogMs);
      return;
    }
  }

  private onMessage(data: unknown): void {
    if (data === null || typeof data !== "object") return;
    if ((data as { ready?: unknown }).ready === true) {
      if (!this.ready) {
        this.ready = true;
        this.disarm();
        this.pump();
      }
      return;
    }
    const reply = data as Partial<RunReply>;
    const job = this.inFlight;
    if (!job || reply.id !== job.id || !reply.result) return;
    this.disarm();
    this.inFlight = null;
    job.resolve(reply.result);
    this.pump();
  }

  private stop(): void {
    this.disarm();
    const w = this.worker;
    this.worker = null;
    this.ready = false;
    if (w) {
      w.onmessage = null;
      w.onerror = null;
      w.onmessageerror = null;
      try {
        w.terminate();
      } catch {
        // already gone
      }
    }
  }

  /** The worker cannot start: every run from now on happens on the page. */
  private giveUp(): void {
    this.stop();
    this.failed = true;
    this.drainToPage();
  }

  private drainToPage(): void {
    const jobs = this.inFlight ? [this.inFlight, ...this.queue] : [...this.queue];
    this.inFlight = null;
    this.queue = [];
    for (const j of jobs) this.toPage(j);
  }

  private onFailure(): void {
    if (!this.ready) {
      this.giveUp();
      return;
    }
    this.abandon(CRASH_ERROR);
  }

  private onTimeout(): void {
    if (!this.ready) {
      this.giveUp();
      return;
    }
    this.abandon(WATCHDOG_ERROR);
  }

  /** Ends a worker that crashed or overran: its run gets an error, the others a fresh worker. */
  private abandon(error: string): void {
    const job = this.inFlight;
    this.inFlight = null;
    this.stop();
    job?.resolve(emptyResult(error));
    if (this.queue.length) this.pump();
  }
}

let shared: ScriptWorker | null = null;

/**
 * Runs a script in the page's script worker, or on the page when no worker can run.
 * Never rejects. `obsolete`, when given, is asked just before the run is handed over; a run
 * it declares obsolete is not run, and resolves with an empty result naming the skip.
 */
export function requestRun(
  source: string,
  candles: Candle[],
  options?: RunOptions,
  obsolete?: () => boolean,
): Promise<ScriptResult> {
  shared ??= new ScriptWorker();
  return shared.run(source, candles, options ?? {}, obsolete);
}
