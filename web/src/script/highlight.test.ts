import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { CodeEditor } from "./CodeEditor";
import { SCRIPT_FUNCTIONS, SCRIPT_KEYWORDS, highlight, lineCount } from "./highlight";

const span = (cls: string, text: string) => `<span class="${cls}">${text}</span>`;

describe("highlight", () => {
  it.each([
    ["<b>bold</b> & more", "&lt;b&gt;bold&lt;/b&gt; &amp; more\n"],
    ["// plot the ema\nplot(x)", span("t-cm", "// plot the ema") + "\n" + span("t-fn", "plot") + "(x)\n"],
    ["'http://x' + \"a\\\"b\"", span("t-st", "'http://x'") + " + " + span("t-st", '"a\\"b"') + "\n"],
    ["plot2 + 2plot + x2", "plot2 + 2plot + x2\n"],
    ["sma(close, 20.5)", span("t-fn", "sma") + "(close, " + span("t-nu", "20.5") + ")\n"],
    ["var a = new Math; plotshape", span("t-kw", "var") + " a = " + span("t-kw", "new") + " " + span("t-kw", "Math") + "; " + span("t-fn", "plotshape") + "\n"],
    ["indicator nbars delta cvd close let const", "indicator nbars delta cvd close let const\n"],
    ["'open <string", "'open &lt;string\n"],
    ["'<i>' // <i>", span("t-st", "'&lt;i&gt;'") + " " + span("t-cm", "// &lt;i&gt;") + "\n"],
    ["$plot _sma tradingDay", "$plot _sma " + span("t-fn", "tradingDay") + "\n"],
    ["", "\n"],
    ["a\n", "a\n\n"],
  ])("%j", (text, html) => {
    expect(highlight(text)).toBe(html);
  });

  it("knows the 31 function names and the 18 keywords", () => {
    expect(SCRIPT_FUNCTIONS).toHaveLength(31);
    expect(SCRIPT_KEYWORDS).toHaveLength(18);
    for (const f of SCRIPT_FUNCTIONS) expect(highlight(f)).toBe(span("t-fn", f) + "\n");
    for (const k of SCRIPT_KEYWORDS) expect(highlight(k)).toBe(span("t-kw", k) + "\n");
  });

  it("keeps every character of the text, in order", () => {
    const text = "// a <b>\nvar x = 'y' & 1 > 0; if (x) { plot(ema(close, 3)); }\n\t\"s\\\\\" <tag>";
    const html = highlight(text);
    const plain = html.replace(/<span class="t-..">|<\/span>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
    expect(plain).toBe(text + "\n");
  });
});

describe("code editor", () => {
  it.each([
    ["", 1],
    ["one", 1],
    ["one\ntwo", 2],
    ["one\ntwo\n", 3],
  ])("counts the lines of %j as %i", (text, n) => {
    expect(lineCount(text)).toBe(n);
  });

  it("renders the gutter, the highlighted layer and the named text area", () => {
    const html = renderToStaticMarkup(
      createElement(CodeEditor, { value: "plot(<x>)\n", onChange: () => {}, placeholder: "type here" }),
    );
    expect(html).toContain('<div class="ce-gutter" aria-hidden="true">1\n2</div>');
    expect(html).toContain(span("t-fn", "plot") + "(&lt;x&gt;)");
    expect(html).toContain('aria-label="Indicator source"');
    expect(html).toMatch(/spellcheck="false"/i);
    expect(html).toContain('placeholder="type here"');
    expect(html).not.toContain("<x>");
  });
});
