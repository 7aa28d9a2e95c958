import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../bridge/records";
import { ChatSession } from "./chat";

function deferred() {
  let resolve!: (v: string) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("ChatSession", () => {
  it("sends the system prompt then the whole history, appends the trimmed reply, and ignores a send while waiting", async () => {
    const sent: ChatMessage[][] = [];
    let pending = deferred();
    const chat = new ChatSession((m) => {
      sent.push(m);
      return pending.promise;
    });
    expect(chat.ask("  what about CL?  ", "SYS-1")).toBe(true);
    expect(chat.get()).toEqual({ history: [{ role: "user", content: "what about CL?" }], waiting: true });
    expect(chat.ask("second", "SYS-1")).toBe(false);
    expect(sent).toHaveLength(1);
    pending.resolve("\n  Long, with a stop.  \n");
    await tick();
    expect(chat.get().waiting).toBe(false);
    expect(chat.get().history[1]).toEqual({ role: "assistant", content: "Long, with a stop." });

    pending = deferred();
    chat.ask("and ES?", "SYS-2");
    expect(sent[1]).toEqual([
      { role: "system", content: "SYS-2" },
      { role: "user", content: "what about CL?" },
      { role: "assistant", content: "Long, with a stop." },
      { role: "user", content: "and ES?" },
    ]);
  });

  it("a blank message does nothing; a failed call appends the warning; clear empties the history", async () => {
    const p = deferred();
    let calls = 0;
    const chat = new ChatSession(() => {
      calls++;
      return p.promise;
    });
    expect(chat.ask(" \n ", "S")).toBe(false);
    expect(calls).toBe(0);
    chat.ask("hi", "S");
    p.reject("Local AI is off");
    await tick();
    expect(chat.get().history.at(-1)).toEqual({ role: "assistant", content: "⚠ Local AI is off" });
    expect(chat.get().waiting).toBe(false);
    chat.clear();
    expect(chat.get().history).toEqual([]);
  });

  it("an answer after the chat has gone is dropped", async () => {
    const p = deferred();
    const chat = new ChatSession(() => p.promise);
    chat.ask("hi", "S");
    chat.close();
    p.resolve("late");
    await tick();
    expect(chat.get().history).toHaveLength(1);
  });
});
