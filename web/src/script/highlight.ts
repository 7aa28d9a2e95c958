/** The 31 script function names coloured as functions. */
export const SCRIPT_FUNCTIONS = [
  "plot", "plotshape", "hline", "hist", "box", "label", "table", "pane", "input", "symbol",
  "sma", "ema", "rsi", "atr", "tr", "vwap", "highest", "lowest", "crossover", "crossunder",
  "sum", "stdev", "dev", "change", "rising", "falling", "barssince", "valuewhen", "pivothigh", "pivotlow",
  "tradingDay",
] as const;

/** The 18 words coloured as keywords. */
export const SCRIPT_KEYWORDS = [
  "var", "function", "return", "if", "else", "for", "while", "break", "continue", "new",
  "typeof", "true", "false", "null", "NaN", "Infinity", "Math", "this",
] as const;

const word = (names: readonly string[]): string =>
  `(?<![\\w$])(?:${[...names].sort((a, b) => b.length - a.length).join("|")})(?![\\w$])`;

// At each position the alternatives are tried in order: comment, string, number, function, keyword.
const TOKEN = new RegExp(
  [
    String.raw`(\/\/[^\n]*)`,
    String.raw`("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')`,
    String.raw`((?<![\w$])\d+(?:\.\d+)?(?![\w$]))`,
    `(${word(SCRIPT_FUNCTIONS)})`,
    `(${word(SCRIPT_KEYWORDS)})`,
  ].join("|"),
  "g",
);
const CLASSES = ["t-cm", "t-st", "t-nu", "t-fn", "t-kw"];

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** The HTML of the highlighted text, for use as element content only. */
export function highlight(text: string): string {
  let html = "";
  let last = 0;
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(text); m; m = TOKEN.exec(text)) {
    const kind = m.findIndex((g, i) => i > 0 && g !== undefined) - 1;
    html += escapeHtml(text.slice(last, m.index));
    html += `<span class="${CLASSES[kind]}">${escapeHtml(m[0])}</span>`;
    last = m.index + m[0].length;
  }
  return html + escapeHtml(text.slice(last)) + "\n";
}

/** Lines shown in the editor's gutter: 1 for an empty text, else the lines separated by line breaks. */
export function lineCount(text: string): number {
  return text === "" ? 1 : text.split("\n").length;
}
