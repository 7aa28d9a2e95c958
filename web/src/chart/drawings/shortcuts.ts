// The keyboard shortcuts that start a drawing tool.
import { DRAWING_TOOLS, type DrawingTool } from "../library/tables";

export interface KeyInfo {
  key: string;
  code?: string;
  altKey: boolean;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** The key goes to a text field, text area or editable element. */
  editable: boolean;
}

function pressedLetter(k: KeyInfo): string {
  if (k.key && k.key.length === 1 && /[a-z]/i.test(k.key)) return k.key.toLowerCase();
  // Alt changes the produced character on some layouts; the physical key still names the letter.
  const m = /^Key([A-Z])$/.exec(k.code ?? "");
  return m ? m[1].toLowerCase() : (k.key ?? "").toLowerCase();
}

/** The drawing tool a key press starts, if any. */
export function shortcutTool(k: KeyInfo, paneTakesKeys: boolean): DrawingTool | undefined {
  if (!paneTakesKeys || !k.altKey || k.ctrlKey || k.metaKey || k.editable) return undefined;
  const letter = pressedLetter(k);
  return DRAWING_TOOLS.find((t) => (t.group === "Lines" || t.group === "Shapes") && t.key !== undefined &&
    t.key.toLowerCase() === letter && Boolean(t.shift) === k.shiftKey);
}
