// The detached indicator-editor window's page; its content comes with the editor.
export function EditorRoot() {
  return <div className="editor-window" data-slot="EditorWindow" />;
}
