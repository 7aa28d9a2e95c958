import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../app/ipc", async () => (await import("../app/fakeIpc")).fakeIpcModule());

import { fake } from "../app/fakeIpc";
import { current, resetSettingsForTests, SETTINGS_KEY, update } from "../app/settings";
import { chooseProvider, endpointLeft, enterKey, pushLlmConfig, resetLlmConfigForTests } from "./llmConfig";

const mem = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => mem.get(k) ?? null,
  setItem: (k: string, v: string) => void mem.set(k, v),
  removeItem: (k: string) => void mem.delete(k),
};

const OPENAI = "https://api.openai.com/v1/chat/completions";
const GROQ = "https://api.groq.com/openai/v1/chat/completions";

beforeEach(() => {
  mem.clear();
  fake.reset();
  fake.on("set_llm_config", () => null);
  fake.on("set_llm_key", () => null);
  resetSettingsForTests();
  resetLlmConfigForTests();
});

describe("the provider key", () => {
  it("reaches the back end after the endpoint it was typed for and never lands in local storage", async () => {
    await chooseProvider("openai");
    enterKey("sk-openai");
    await pushLlmConfig();
    expect(fake.calls.slice(-2)).toEqual([
      { cmd: "set_llm_config", args: { url: OPENAI, model: "gpt-4o-mini" } },
      { cmd: "set_llm_key", args: { key: "sk-openai" } },
    ]);
    expect(mem.get(SETTINGS_KEY)).not.toContain("sk-openai");
  });

  it("is forgotten when another provider is chosen, so it never goes to it", async () => {
    await chooseProvider("openai");
    enterKey("sk-openai");
    await pushLlmConfig();
    fake.calls = [];
    await chooseProvider("groq");
    await pushLlmConfig();
    expect(current().llmKey).toBe("");
    expect(fake.callsOf("set_llm_key")).toEqual([]);
    expect(fake.callsOf("set_llm_config").at(-1)).toEqual({ url: GROQ, model: "llama-3.3-70b-versatile" });
  });

  it("typed before any endpoint it belongs to the first one set; typed for one endpoint it is dropped on leaving for another", async () => {
    await chooseProvider("custom");
    enterKey("sk-mine");
    update({ llmUrl: "https://llm.example/v1/chat/completions" });
    endpointLeft();
    await pushLlmConfig();
    expect(fake.callsOf("set_llm_key")).toEqual([{ key: "sk-mine" }]);
    update({ llmUrl: "http://localhost:8000/v1/chat/completions" });
    endpointLeft();
    expect(current().llmKey).toBe("");
    fake.calls = [];
    await pushLlmConfig();
    expect(fake.callsOf("set_llm_key")).toEqual([]);
  });

  it("choosing Local sends empty endpoint and model, which return the back end to local discovery", async () => {
    await chooseProvider("openai");
    await chooseProvider("local");
    expect(current().llmUrl).toBe("");
    expect(current().llmModel).toBe("");
    expect(fake.callsOf("set_llm_config").at(-1)).toEqual({ url: "", model: "" });
  });
});
