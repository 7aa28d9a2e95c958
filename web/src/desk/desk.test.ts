import { describe, expect, it } from "vitest";
import type { Candle } from "../bridge/records";
import {
  analysisContext, deskSystemPrompt, hardwareLine, Latest, LLM_PRESETS, presetForUrl, pullReference, recFitText, remoteHost,
  runtimeLine, singleFlight,
} from "./desk";

const bar = (close: number, time = 0): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });

describe("presetForUrl", () => {
  it.each([
    ["", "local"],
    ["http://localhost:11434/v1/chat/completions", "local"],
    ["http://127.0.0.1:8767/v1/chat/completions", "local"],
    ["http://0.0.0.0:8000/v1/chat/completions", "local"],
    ["https://api.openai.com/v1/chat/completions", "openai"],
    ["https://api.groq.com/openai/v1/chat/completions", "groq"],
    // Look-alikes that merely contain a loopback or provider name are someone else's host.
    ["https://localhost.attacker.example/v1/chat/completions", "custom"],
    ["https://evil.example/?u=http://127.0.0.1/", "custom"],
    ["https://api.openai.com.evil.example/v1/chat/completions", "custom"],
    ["https://api.openai.com/v1/chat/completions/", "custom"],
    ["not a url", "custom"],
  ])("%s gives %s", (url, id) => {
    expect(presetForUrl(url)).toBe(id);
  });

  it("every hosted preset is https and opens on itself", () => {
    for (const p of LLM_PRESETS.filter((p) => p.url)) {
      expect(new URL(p.url).protocol).toBe("https:");
      expect(presetForUrl(p.url)).toBe(p.id);
    }
  });

  it("the chat names the host only when it is not this machine", () => {
    expect(remoteHost("")).toBeNull();
    expect(remoteHost("http://localhost:8767/v1/chat/completions")).toBeNull();
    expect(remoteHost("https://api.groq.com/openai/v1/chat/completions")).toBe("api.groq.com");
    expect(remoteHost("https://localhost.attacker.example/x")).toBe("localhost.attacker.example");
  });
});

describe("deskSystemPrompt", () => {
  const cl = { symbol: "CL", name: "Crude Oil (WTI)" };
  it("with a watchlist and events", () => {
    const lines = deskSystemPrompt(cl, ["CL", "ES"], [{ title: "EIA draw" }, { title: "Fed holds" }]).split("\n");
    expect(lines[0]).toBe("You are the tickvane desk agent — a futures & macro trading copilot running locally on the user's own machine.");
    expect(lines.slice(2)).toEqual([
      "Current focus: CL (Crude Oil (WTI)).",
      "Watchlist: CL, ES.",
      "Recent events on the radar:",
      "- EIA draw",
      "- Fed holds",
    ]);
  });
  it("carries the first six of the events it is given, as plain lines", () => {
    const events = Array.from({ length: 181 }, (_, i) => ({ title: i === 1 ? "<b>Fed</b> holds &amp; waits" : `Headline ${i}` }));
    const p = deskSystemPrompt(cl, [], events);
    expect(p.split("\n").slice(3)).toEqual([
      "Recent events on the radar:",
      "- Headline 0", "- <b>Fed</b> holds &amp; waits", "- Headline 2", "- Headline 3", "- Headline 4", "- Headline 5",
    ]);
  });
  it("an empty watchlist and no events leave their lines out entirely", () => {
    const p = deskSystemPrompt(cl, [], []);
    expect(p.split("\n")).toHaveLength(3);
    expect(p.endsWith("Current focus: CL (Crude Oil (WTI)).")).toBe(true);
    expect(p).not.toContain("Watchlist");
    expect(p).not.toContain("radar");
  });
});

describe("analysisContext", () => {
  const label = "CL · Crude Oil (WTI)";
  it("headlines, last close and the session change", () => {
    const events = Array.from({ length: 12 }, (_, i) => ({ title: `t${i}` }));
    const text = analysisContext(label, events, [bar(80), bar(81), bar(82)]);
    const lines = text.split("\n");
    expect(lines[0]).toBe("Recent headlines:");
    expect(lines.slice(1, 11)).toEqual(events.slice(0, 10).map((e) => `- ${e.title}`));
    expect(lines[11]).toBe("");
    expect(lines[12]).toBe(`Price: ${label} last 82 (2.50% over the session).`);
  });
  it.each([
    ["no bars", [], `last ? (0% over the session)`],
    ["a zero first close", [bar(0), bar(5)], `last 5 (?% over the session)`],
    ["a falling session", [bar(100), bar(99.5)], `last 99.5 (-0.50% over the session)`],
  ])("%s", (_what, bars, tail) => {
    const text = analysisContext(label, [], bars as Candle[]);
    expect(text).toBe(`Recent headlines:\n- (none)\n\nPrice: ${label} ${tail}.`);
    expect(text).not.toMatch(/Infinity|NaN/);
  });
});

describe("dialog texts", () => {
  it.each([
    [{ installed: true, running_model: "org/m", download_pct: 99.4 }, "Downloading org/m · 99%"],
    [{ installed: true, running_model: "org/m", download_pct: 99.5 }, "Loading org/m…"],
    [{ installed: true, running_model: "org/m", download_pct: null }, "Loading org/m…"],
    [{ installed: false, running_model: null, download_pct: null }, "Start a model server, then reopen."],
  ])("runtime line %j", (st, line) => {
    expect(runtimeLine(st)).toBe(line);
  });

  it("pull references put a hub id under the hub's short domain", () => {
    expect(pullReference("bartowski/Qwen2.5-7B-Instruct-GGUF")).toBe("hf.co/bartowski/Qwen2.5-7B-Instruct-GGUF");
    expect(pullReference("llama3")).toBe("llama3");
  });

  it("hardware line: GPU, GPU error, CPU", () => {
    const hw = { ram_gb: 32, usable_gb: 22.4, gpu_name: null, vram_gb: null, gpu_error: null };
    expect(hardwareLine(hw)).toBe("CPU · 32 GB RAM · budget ~22.4 GB");
    expect(hardwareLine({ ...hw, gpu_name: "RTX 4090", vram_gb: 24 })).toBe("RTX 4090 · 24 GB VRAM · budget ~22.4 GB");
    expect(hardwareLine({ ...hw, gpu_error: "nvidia-smi failed" })).toBe("⚠ nvidia-smi failed");
  });

  it("fit text adds the speed for fitting models only", () => {
    expect(recFitText({ quant: "Q4_K_M", est_gb: 4.7, fits: true, speed_tps: 31.6 })).toBe("Q4_K_M · ~4.7 GB · ~32 tok/s");
    expect(recFitText({ quant: "Q8_0", est_gb: 70.1, fits: false, speed_tps: 2 })).toBe("Q8_0 · ~70.1 GB");
  });
});

describe("late and piled-up answers", () => {
  it("only the latest request's answer is current; drop makes all stale", () => {
    const seq = new Latest();
    const a = seq.next();
    const b = seq.next();
    expect(seq.isCurrent(a)).toBe(false);
    expect(seq.isCurrent(b)).toBe(true);
    seq.drop();
    expect(seq.isCurrent(b)).toBe(false);
  });

  it("a round still in flight is not started again; a failed one frees the next", async () => {
    let calls = 0;
    let release: () => void = () => {};
    const round = singleFlight(() => {
      calls++;
      return new Promise<void>((res, rej) => {
        release = calls === 1 ? () => rej(new Error("down")) : res;
      });
    });
    round();
    round();
    round();
    expect(calls).toBe(1);
    release();
    await new Promise((r) => setTimeout(r, 0));
    round();
    expect(calls).toBe(2);
  });
});
