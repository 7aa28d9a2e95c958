// The editor's foot, shared by the dock and the detached window: the open script's error or its name, and
// the help line. The error comes from the script and is shown as text only.
import "./editorFoot.css";

export const EDITOR_HELP = 'close · ema · rsi · atr · vwap · plot · plotshape · hline · pane("separate")';

/** The error of the open record's last run, or "Editing " and its name. */
export function EditorFoot({ name, error }: { name: string; error: string | null | undefined }) {
  return (
    <div className="ind-foot">
      {error ? <div className="ind-foot-err">{error}</div> : <div className="ind-foot-name">Editing {name}</div>}
      <div className="faint ind-foot-help">{EDITOR_HELP}</div>
    </div>
  );
}

