// The desk agent conversation: the history of the current talk and whether a reply is awaited.
import { errorText } from "../app/ipc";
import type { ChatMessage } from "../bridge/records";

export type Send = (messages: ChatMessage[]) => Promise<string>;

export interface ChatState {
  history: ChatMessage[];
  waiting: boolean;
}

export class ChatSession {
  private state: ChatState = { history: [], waiting: false };
  private listeners = new Set<() => void>();
  private alive = true;

  constructor(private readonly send: Send) {}

  get(): ChatState {
    return this.state;
  }

  subscribe(cb: () => void): () => void {
    this.listeners.add(cb);
    return () => this.listeners.delete(cb);
  }

  private set(next: Partial<ChatState>): void {
    this.state = { ...this.state, ...next };
    for (const l of [...this.listeners]) l();
  }

  /** Sends the trimmed text with `system` as the prompt; false (nothing done) when blank or a reply is awaited. */
  ask(text: string, system: string): boolean {
    const t = text.trim();
    if (!t || this.state.waiting) return false;
    const history = [...this.state.history, { role: "user", content: t }];
    this.set({ history, waiting: true });
    const messages = [{ role: "system", content: system }, ...history];
    void this.send(messages).then(
      (reply) => this.reply(String(reply ?? "").trim()),
      (e) => this.reply(`⚠ ${errorText(e)}`),
    );
    return true;
  }

  private reply(content: string): void {
    // The Desk has gone: the answer has nowhere to go.
    if (!this.alive) return;
    this.set({ history: [...this.state.history, { role: "assistant", content }], waiting: false });
  }

  clear(): void {
    this.set({ history: [] });
  }

  /** The view shows the conversation (again). */
  open(): void {
    this.alive = true;
  }

  /** The view has gone: a reply still under way is dropped. */
  close(): void {
    this.alive = false;
  }
}
