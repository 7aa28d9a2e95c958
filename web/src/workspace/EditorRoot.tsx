// The detached indicator-editor window's page: the name of the script it edits, Save, a plain text area and
// the foot. It follows the pane that opened it (see editorLink); every edit goes to that pane at once. Names and
// errors come from scripts and are shown as text only.
import { useEffect, useRef, useState } from "react";
import { currentWindow } from "../bridge";
import { emit, isDesktop, listen } from "../app/ipc";
import { EditorFoot } from "../chart/scripts/EditorFoot";
import { WindowEditorLink, type EditorBus, type WindowView } from "../chart/scripts/editorLink";
import { EDITOR_PLACEHOLDER } from "../script/presets";
import "./editorWindow.css";

const windowBus: EditorBus = {
  listen: (event, cb) => listen(event, cb),
  emit: (event, payload) => emit(event, payload),
  createWindow: () => Promise.reject("the editor window opens no window"),
  destroyWindow: () => Promise.resolve(),
  warn: (text) => console.warn(text),
};

export function EditorRoot() {
  const [view, setView] = useState<WindowView>({ id: null, name: "Editor", source: "", error: null });
  const linkRef = useRef<WindowEditorLink | null>(null);

  useEffect(() => {
    const link = new WindowEditorLink(windowBus, setView);
    linkRef.current = link;
    let offClose: (() => void) | null = null;
    let gone = false;
    void (async () => {
      if (isDesktop) {
        // The close request tells the pane first; the window then closes.
        const off = await currentWindow().onCloseRequested(() => link.closing()).catch(() => null);
        if (gone) off?.();
        else offClose = off;
      }
      if (!gone) await link.start().catch(() => {});
    })();
    return () => {
      gone = true;
      link.dispose();
      offClose?.();
      linkRef.current = null;
    };
  }, []);

  return (
    <div className="editor-window">
      <div className="ew-head">
        <h3 className="ew-name">{view.name}</h3>
        <span className="faint">changes apply live on the chart</span>
        <span className="ew-spacer" />
        <button type="button" className="ew-save" onClick={() => linkRef.current?.save()}>Save</button>
      </div>
      <textarea
        className="ew-text" aria-label={`${view.name} indicator source`} spellCheck={false} wrap="off"
        placeholder={EDITOR_PLACEHOLDER} value={view.source} onChange={(e) => linkRef.current?.edit(e.target.value)}
      />
      <EditorFoot name={view.name} error={view.error} />
    </div>
  );
}
