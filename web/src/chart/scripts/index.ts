// The script editor's dock under a chart, as the pane uses it. The detached editor window takes only the
// editor's foot and its link (EditorFoot, editorLink) and imports them without the dock.
export { DETACHED_BAR_HEIGHT, EditorDock } from "./EditorDock";
export { useEditorDock } from "./useEditorDock";
