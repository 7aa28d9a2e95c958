import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../app/ipc", async () => (await import("../app/fakeIpc")).fakeIpcModule());

import { fake } from "../app/fakeIpc";
import {
  fallbackReason, isSynthetic, listModels, loadCalendar, loadEvents, loadFlights, loadForecast, modelFit, ollamaAvailable, probeKronos,
  probeModel, pullModel, recommendedModels, resetServicesForTests, runAnalysis, runBundledModel, runtimeStatus, searchModels,
  sendChat, setAiEnabled, stopBundledModel,
} from "./services";
import { demoEvents, demoFlights } from "./demo";
import { getStatus, resetStatusForTests } from "./status";
import { getModelFault, modelTrouble, resetModelHealthForTests } from "./modelHealth";
import { resetSettingsForTests, update } from "../app/settings";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake.reset();
  resetServicesForTests();
  resetStatusForTests();
  resetModelHealthForTests();
  resetSettingsForTests();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

const ev = { id: "n1", time: 1, quality: "minute", title: "Real", category: "energy", source: "x", instrument: null, reason: null, url: null, summary: null };

describe("services with a fall-back", () => {
  it("an empty list falls back silently; a failure warns; a good answer is kept as the last good one", async () => {
    fake.on("load_events", () => []);
    const a = await loadEvents();
    expect(a.map((e) => e.id)).toEqual(demoEvents().map((e) => e.id));
    expect(isSynthetic(a)).toBe(true);
    expect(warn).not.toHaveBeenCalled();

    fake.on("load_events", () => [ev]);
    const b = await loadEvents();
    expect(b).toEqual([ev]);
    expect(isSynthetic(b)).toBe(false);

    fake.on("load_events", () => { throw "no app data dir"; });
    expect(await loadEvents()).toEqual([ev]);
    expect(warn).toHaveBeenCalledWith("load_events fell back to synthetic:", "no app data dir");
  });

  it("calendar and flights fall back to the synthetic lists", async () => {
    expect(await loadFlights()).toEqual(demoFlights());
    expect((await loadCalendar())).toHaveLength(7);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("analysis and chat answer from the back end or the synthetic texts, never rejecting", async () => {
    fake.on("run_analysis", () => { throw "Local AI is off"; });
    const a = await runAnalysis("CL · Crude", "ctx");
    expect(a.contract).toBe("CL · Crude");
    expect(a.bull).toContain("(preview: run a local model to see the real panel)");
    expect(fake.callsOf("run_analysis")).toEqual([{ contract: "CL · Crude", context: "ctx" }]);
    fake.on("agent_chat", () => "Hello");
    expect(await sendChat([{ role: "user", content: "hi" }])).toBe("Hello");
    fake.on("agent_chat", () => { throw "empty LLM response"; });
    expect(await sendChat([{ role: "user", content: "hi" }])).toContain('"hi"');
  });
});

describe("a model that does not answer", () => {
  const analysis = { contract: "CL · Crude", analysts: [{ role: "Fundamentals Analyst", text: "tight" }], bull: "b", bear: "r", decision: "LONG", risk: "ok" };

  it("a failed analysis is the labelled preview carrying the failure, and the model counts as not answering until a call succeeds", async () => {
    update({ llmUrl: "http://127.0.0.1:8767/v1/chat/completions", llmModel: "hermes3" });
    const error = "HTTP status server error (500 Internal Server Error) <b>boom</b>";
    fake.on("run_analysis", () => { throw error; });
    const a = await runAnalysis("CL · Crude", "ctx");
    expect(a.bull).toContain("(preview: run a local model to see the real panel)");
    expect(fallbackReason(a)).toBe(error);
    expect(getModelFault()).toEqual({ error, url: "http://127.0.0.1:8767/v1/chat/completions", model: "hermes3" });
    const on = { model: "on" as const };
    expect(modelTrouble(on, getModelFault(), { llmUrl: "http://127.0.0.1:8767/v1/chat/completions", llmModel: "hermes3" }))
      .toEqual({ reason: `The model server is not answering: ${error}` });
    // A fault under other settings says nothing of the model chosen now.
    expect(modelTrouble(on, getModelFault(), { llmUrl: "http://127.0.0.1:8767/v1/chat/completions", llmModel: "qwen2.5:7b" })).toBeNull();

    // A model chosen while the call was out does not take the blame for it.
    fake.on("run_analysis", () => new Promise((_, no) => setTimeout(() => no("timed out"), 0)));
    const late = runAnalysis("CL · Crude", "ctx");
    update({ llmModel: "qwen2.5:7b" });
    await late;
    expect(getModelFault()).toEqual({ error: "timed out", url: "http://127.0.0.1:8767/v1/chat/completions", model: "hermes3" });

    fake.on("run_analysis", () => analysis);
    const b = await runAnalysis("CL · Crude", "ctx");
    expect([fallbackReason(b), getModelFault()]).toEqual([null, null]);
  });

  it("a failed chat call marks the model too, and an answer clears it", async () => {
    fake.on("agent_chat", () => { throw "Couldn't connect to server"; });
    await sendChat([{ role: "user", content: "hi" }]);
    expect(getModelFault()?.error).toBe("Couldn't connect to server");
    fake.on("agent_chat", () => 42);
    await sendChat([{ role: "user", content: "hi" }]);
    expect(getModelFault()?.error).toBe("The back end answered without a reply");
    fake.on("agent_chat", () => "Hello");
    await sendChat([{ role: "user", content: "hi" }]);
    expect(getModelFault()).toBeNull();
  });

  it("a probe that fails counts as not answering even without a failed call", () => {
    expect(modelTrouble({ model: "off" }, null, { llmUrl: "", llmModel: "" })).toEqual({ reason: "The model server did not answer the last check" });
    expect(modelTrouble({ model: "unknown" }, null, { llmUrl: "", llmModel: "" })).toBeNull();
  });
});

describe("model wrappers", () => {
  it("answer their defaults on failure; pull and run reject with the message", async () => {
    expect(await listModels()).toEqual([]);
    expect(await searchModels("qwen")).toEqual([]);
    expect(await ollamaAvailable()).toBe(false);
    expect(await runtimeStatus()).toEqual({ installed: false, running_model: null, download_pct: null });
    expect((await modelFit("a/b")).backend).toBe("cpu");
    expect((await recommendedModels()).models).toEqual([]);
    expect(await probeKronos()).toBe("Could not reach the backend");
    fake.on("pull_model", () => { throw "Ollama pull failed: not found"; });
    await expect(pullModel("x")).rejects.toBe("Ollama pull failed: not found");
    fake.on("run_bundled_model", () => { throw "invalid model id"; });
    await expect(runBundledModel("bad", "Q4")).rejects.toBe("invalid model id");
    await expect(stopBundledModel()).resolves.toBeUndefined();
    await expect(setAiEnabled(true)).resolves.toBeUndefined();
    expect(fake.callsOf("set_ai_enabled")).toEqual([{ enabled: true }]);
  });

  it("pass good answers through", async () => {
    fake.on("list_models", () => ["m1"]);
    fake.on("probe_kronos", () => "Connected — Kronos ready");
    fake.on("run_bundled_model", () => "http://localhost:8767/v1/chat/completions");
    expect(await listModels()).toEqual(["m1"]);
    expect(await probeKronos()).toBe("Connected — Kronos ready");
    expect(await runBundledModel("o/n", "Q4_K_M")).toBe("http://localhost:8767/v1/chat/completions");
    expect(fake.callsOf("run_bundled_model")).toEqual([{ model: "o/n", quant: "Q4_K_M" }]);
  });

  it("probeModel sets the model status", async () => {
    fake.on("probe_llm", () => true);
    expect(await probeModel()).toBe(true);
    expect(getStatus().model).toBe("on");
    fake.on("probe_llm", () => { throw "x"; });
    expect(await probeModel()).toBe(false);
    expect(getStatus().model).toBe("off");
  });

  it("loadForecast: real bars, else the synthetic forecast (warning only on failure)", async () => {
    const bars = [{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 }, { time: 120, open: 1.5, high: 2, low: 1, close: 1.8, volume: 4 }];
    fake.on("load_forecast", () => [bars[0]]);
    expect(await loadForecast(bars, 5)).toEqual({ candles: [bars[0]], real: true });
    expect(fake.callsOf("load_forecast")).toEqual([{ candles: bars, horizon: 5 }]);
    fake.on("load_forecast", () => []);
    const s = await loadForecast(bars, 5);
    expect(s.real).toBe(false);
    expect(s.candles).toHaveLength(5);
    expect(warn).not.toHaveBeenCalled();
    fake.on("load_forecast", () => { throw "sidecar down"; });
    expect((await loadForecast(bars, 2)).candles).toHaveLength(2);
    expect(warn).toHaveBeenCalledWith("load_forecast fell back to synthetic:", "sidecar down");
  });
});
