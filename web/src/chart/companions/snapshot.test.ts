import { afterEach, describe, expect, it, vi } from "vitest";
import { captionLayout, SnapshotExporter, snapshotFileName, type Paint, type SnapshotEnv, type SnapshotInput } from "./snapshot";

describe("snapshot file names", () => {
  const at = new Date(2026, 2, 7, 9, 5);
  it.each([
    ["ES", "5m", "ES-5m-20260307-0905.png"],
    ["...", "1h", "chart-1h-20260307-0905.png"],
    ["6E", "2h20m", "6E-2h20m-20260307-0905.png"],
    ["BRK.B", "1D", "BRKB-1D-20260307-0905.png"],
    ["../../x y", "5m", "xy-5m-20260307-0905.png"],
  ])("%s on %s is named %s", (sym, iv, want) => {
    expect(snapshotFileName(sym, iv, at)).toBe(want);
  });

  it("lays the caption out from the image height", () => {
    expect(captionLayout(1600, 1000)).toMatchObject({ margin: 20, size: 26, title: { x: 20, y: 64 }, mark: { x: 1580, y: 980 } });
    expect(captionLayout(300, 200)).toMatchObject({ margin: 4, size: 11 });
  });
});

function fakeEnv(over: Partial<SnapshotEnv> = {}) {
  const calls: string[] = [];
  const paint: Paint = {
    fillStyle: "", font: "", textAlign: "", textBaseline: "",
    fillRect: (x, y, w, h) => void calls.push(`rect ${String(paint.fillStyle)} ${x},${y},${w},${h}`),
    createLinearGradient: (x0, y0, x1, y1) => ({ addColorStop: (a, c) => void calls.push(`stop ${a} ${c} ${x0},${y0},${x1},${y1}`) }),
    drawImage: (_i, x, y) => void calls.push(`image ${x},${y}`),
    fillText: (t, x, y) => void calls.push(`text ${t} ${x},${y} ${paint.textAlign} ${paint.textBaseline} ${paint.font} ${String(paint.fillStyle)}`),
  };
  const env: SnapshotEnv = {
    desktop: false,
    decode: async () => ({ width: 800, height: 500, source: {} }),
    surface: () => ({ paint, toBlob: async () => new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" }) }),
    copy: async () => {},
    save: async () => "/home/u/Pictures/tickvane/x.png",
    download: () => {},
    now: () => new Date(2026, 0, 2, 3, 4),
    ...over,
  };
  return { env, calls };
}

const input: SnapshotInput = { png: "data:image/png;base64,", symbol: "ES", intervalName: "5m", exchange: "CME", bg: { mode: "solid", color: "#0e0f14", color2: "#000" } };

describe("snapshot exporter", () => {
  afterEach(() => vi.restoreAllMocks());

  it("paints the background, the chart, the caption and the mark", async () => {
    const { env, calls } = fakeEnv();
    await new SnapshotExporter(env).render(input);
    expect(calls).toEqual([
      "rect #0e0f14 0,0,800,500",
      "image 0,0",
      "text ES · 5m · CME 10,32 left top 600 13px system-ui, -apple-system, Segoe UI, sans-serif rgba(230,233,238,0.6)",
      "text tickvane 790,490 right alphabetic 600 13px system-ui, -apple-system, Segoe UI, sans-serif rgba(230,233,238,0.5)",
    ]);
    const g = fakeEnv();
    await new SnapshotExporter(g.env).render({ ...input, exchange: "", bg: { mode: "gradient", color: "#111", color2: "#222" } });
    expect(g.calls.slice(0, 2)).toEqual(["stop 0 #111 0,0,0,500", "stop 1 #222 0,0,0,500"]);
    expect(g.calls[4]).toMatch(/^text ES · 5m 10,32 /);
  });

  it("saves through the desktop command with the PNG bytes and the file name", async () => {
    const save = vi.fn(async () => "/p/ES-5m-20260102-0304.png");
    const { env } = fakeEnv({ desktop: true, save });
    expect(await new SnapshotExporter(env).run("download", input)).toBe("Saved to Pictures");
    expect(save).toHaveBeenCalledWith([0x89, 0x50, 0x4e, 0x47], "ES-5m-20260102-0304.png");
  });

  it("downloads in preview under the file name", async () => {
    const download = vi.fn();
    const { env } = fakeEnv({ download });
    expect(await new SnapshotExporter(env).run("download", input)).toBe("Downloaded");
    expect(download.mock.calls[0][1]).toBe("ES-5m-20260102-0304.png");
  });

  it.each([
    ["the clipboard refuses", "copy", { copy: async () => { throw new Error("denied"); } }, "Copy failed"],
    ["the save command fails", "download", { desktop: true, save: async () => { throw "EACCES"; } }, "Save failed"],
    ["the download link fails", "download", { download: () => { throw new Error("blocked"); } }, "Save failed"],
    ["the image does not decode", "copy", { decode: async () => { throw new Error("x"); } }, "Snapshot failed"],
    ["there is no drawing context", "download", { surface: () => ({ paint: null, toBlob: async () => null }) }, "Snapshot failed"],
  ] as const)("flashes when %s", async (_, action, over, want) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { env } = fakeEnv(over as Partial<SnapshotEnv>);
    expect(await new SnapshotExporter(env).run(action, input)).toBe(want);
    if (want === "Copy failed") expect(warn).toHaveBeenCalledWith("copyImage: clipboard write failed", expect.anything());
    if (want === "Snapshot failed") expect(error.mock.calls[0][0]).toBe("snapshot failed");
  });

  it("names the failing step", async () => {
    await expect(new SnapshotExporter(fakeEnv({ decode: async () => { throw new Error("x"); } }).env).render(input)).rejects.toThrow("snapshot: image decode failed");
    await expect(new SnapshotExporter(fakeEnv({ surface: () => ({ paint: null, toBlob: async () => null }) }).env).render(input)).rejects.toThrow("snapshot: no 2d context");
    const noBlob = fakeEnv();
    const s = noBlob.env.surface(1, 1);
    await expect(new SnapshotExporter({ ...noBlob.env, surface: () => ({ paint: s.paint, toBlob: async () => null }) }).render(input)).rejects.toThrow("snapshot: toBlob failed");
  });
});
