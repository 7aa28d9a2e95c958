// The editor exchange over the desktop shell's events and windows. In preview mode nothing is heard or sent
// and no window opens.
import * as shell from "../../bridge";
import { emit, isDesktop, listen } from "../../app/ipc";
import type { EditorBus } from "./editorLink";

export const shellEditorBus: EditorBus = {
  listen: (event, cb) => listen(event, cb),
  emit: (event, payload) => emit(event, payload),
  createWindow: (spec) => (isDesktop ? shell.createWindow(spec) : Promise.reject("Desktop app only")),
  destroyWindow: (label) => (isDesktop ? shell.getWindow(label).destroy() : Promise.resolve()),
  warn: (text) => console.warn(text),
};
