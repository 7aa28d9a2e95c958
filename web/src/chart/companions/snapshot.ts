// Chart snapshots: the chart's PNG laid on the chart background with a caption and the "tickvane" mark,
// then copied to the clipboard, saved to the pictures folder (desktop) or downloaded (preview). The browser
// parts come in through `SnapshotEnv`, so the flow is tested with fakes.

export const SNAPSHOT_FONT = "system-ui, -apple-system, Segoe UI, sans-serif";

function clean(s: string): string {
  return s.replace(/[^A-Za-z0-9_-]/g, "");
}

const two = (n: number) => String(n).padStart(2, "0");

/** SYM-INTV-YYYYMMDD-HHMM.png in local time; a part with nothing left after cleaning becomes "chart". */
export function snapshotFileName(symbol: string, intervalName: string, at: Date): string {
  const part = (s: string) => clean(s) || "chart";
  const date = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `${part(symbol)}-${part(intervalName)}-${date}-${two(at.getHours())}${two(at.getMinutes())}.png`;
}

export interface CaptionLayout {
  margin: number;
  size: number;
  font: string;
  title: { x: number; y: number };
  mark: { x: number; y: number };
}

/** Where the caption and the mark go on an image of width × height pixels. */
export function captionLayout(width: number, height: number): CaptionLayout {
  const margin = Math.round(0.02 * height);
  const size = Math.max(11, Math.round(0.026 * height));
  return {
    margin, size, font: `600 ${size}px ${SNAPSHOT_FONT}`,
    title: { x: margin, y: Math.round(margin + 1.7 * size) },
    mark: { x: width - margin, y: height - margin },
  };
}

export function captionText(symbol: string, intervalName: string, exchange: string): string {
  return `${symbol} · ${intervalName}${exchange ? ` · ${exchange}` : ""}`;
}

export interface SnapshotInput {
  /** The chart's PNG on a transparent background, as a data URL. */
  png: string;
  symbol: string;
  intervalName: string;
  exchange: string;
  bg: { mode: string; color: string; color2: string };
}

export interface SnapshotImage {
  width: number;
  height: number;
  source: unknown;
}

/** The subset of a 2-D drawing context the snapshot paints with. */
export interface Paint {
  fillStyle: unknown;
  font: string;
  textAlign: string;
  textBaseline: string;
  fillRect(x: number, y: number, w: number, h: number): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): { addColorStop(at: number, color: string): void };
  drawImage(image: never, x: number, y: number): void;
  fillText(text: string, x: number, y: number): void;
}

export interface SnapshotEnv {
  desktop: boolean;
  decode(url: string): Promise<SnapshotImage>;
  surface(width: number, height: number): { paint: Paint | null; toBlob(): Promise<Blob | null> };
  copy(png: Blob): Promise<void>;
  save(bytes: number[], name: string): Promise<string>;
  download(png: Blob, name: string): void;
  now(): Date;
}

export type SnapshotAction = "copy" | "download";

export class SnapshotExporter {
  constructor(private readonly env: SnapshotEnv) {}

  /** The finished PNG: background, chart image, caption and mark. */
  async render(input: SnapshotInput): Promise<Blob> {
    let img: SnapshotImage;
    try {
      img = await this.env.decode(input.png);
    } catch {
      throw new Error("snapshot: image decode failed");
    }
    const { width, height } = img;
    const s = this.env.surface(width, height);
    const p = s.paint;
    if (!p) throw new Error("snapshot: no 2d context");
    if (input.bg.mode === "gradient") {
      const g = p.createLinearGradient(0, 0, 0, height);
      g.addColorStop(0, input.bg.color);
      g.addColorStop(1, input.bg.color2);
      p.fillStyle = g;
    } else {
      p.fillStyle = input.bg.color;
    }
    p.fillRect(0, 0, width, height);
    p.drawImage(img.source as never, 0, 0);
    const at = captionLayout(width, height);
    p.font = at.font;
    p.textBaseline = "top";
    p.textAlign = "left";
    p.fillStyle = "rgba(230,233,238,0.6)";
    p.fillText(captionText(input.symbol, input.intervalName, input.exchange), at.title.x, at.title.y);
    p.textBaseline = "alphabetic";
    p.textAlign = "right";
    p.fillStyle = "rgba(230,233,238,0.5)";
    p.fillText("tickvane", at.mark.x, at.mark.y);
    const blob = await s.toBlob();
    if (!blob) throw new Error("snapshot: toBlob failed");
    return blob;
  }

  /** Runs one menu choice; answers the flash text. */
  async run(action: SnapshotAction, input: SnapshotInput): Promise<string> {
    let png: Blob;
    try {
      png = await this.render(input);
    } catch (e) {
      console.error("snapshot failed", e);
      return "Snapshot failed";
    }
    if (action === "copy") {
      try {
        await this.env.copy(png);
        return "Copied";
      } catch (e) {
        console.warn("copyImage: clipboard write failed", e);
        return "Copy failed";
      }
    }
    const name = snapshotFileName(input.symbol, input.intervalName, this.env.now());
    if (this.env.desktop) {
      let bytes: number[];
      try {
        bytes = Array.from(new Uint8Array(await png.arrayBuffer()));
      } catch (e) {
        console.error("snapshot failed", e);
        return "Snapshot failed";
      }
      try {
        await this.env.save(bytes, name);
        return "Saved to Pictures";
      } catch (e) {
        console.warn("save_snapshot failed", e);
        return "Save failed";
      }
    }
    try {
      this.env.download(png, name);
      return "Downloaded";
    } catch {
      return "Save failed";
    }
  }
}

/** The page's own image decoding, canvas, clipboard and download link. */
export function browserSnapshotEnv(desktop: boolean, save: (bytes: number[], name: string) => Promise<string>): SnapshotEnv {
  return {
    desktop,
    save,
    now: () => new Date(),
    decode: (url) => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight, source: img });
      img.onerror = () => reject(new Error("decode"));
      img.src = url;
    }),
    surface: (width, height) => {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      return {
        paint: c.getContext("2d") as unknown as Paint | null,
        toBlob: () => new Promise((resolve) => c.toBlob((b) => resolve(b), "image/png")),
      };
    },
    copy: async (png) => {
      const Item = (globalThis as { ClipboardItem?: typeof ClipboardItem }).ClipboardItem;
      if (!Item || !navigator.clipboard?.write) throw new Error("no clipboard image writing");
      await navigator.clipboard.write([new Item({ "image/png": png })]);
    },
    download: (png, name) => {
      const url = URL.createObjectURL(png);
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.rel = "noopener";
      document.body.appendChild(a);
      try {
        a.click();
      } finally {
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 1000);
      }
    },
  };
}
