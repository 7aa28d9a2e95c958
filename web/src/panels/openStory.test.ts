import { afterEach, describe, expect, it, vi } from "vitest";
import { openStory } from "./NewsPanel";

describe("opening a story in preview mode", () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });
  it("opens only http(s) addresses, in a new tab without an opener", () => {
    const open = vi.fn();
    (globalThis as { window?: unknown }).window = { open };
    for (const u of ["javascript:alert(1)", "file:///etc/passwd", " https://a.example", null]) openStory(u);
    expect(open).not.toHaveBeenCalled();
    openStory("https://news.example/a");
    expect(open).toHaveBeenCalledExactlyOnceWith("https://news.example/a", "_blank", "noopener,noreferrer");
  });
});
