// The page root of both windows: the indicator-editor window for "?view=editor", else the main window
// (the first-run card until it is finished or skipped, then the workspace shell).
import { useState } from "react";
import { OnboardingCard } from "./OnboardingCard";
import { isOnboarded } from "./state";
import { EditorRoot } from "./EditorRoot";
import { WorkspaceShell } from "./WorkspaceShell";
import { AlertToasts } from "../trading/AlertToasts";

export function isEditorWindow(search: string = globalThis.location?.search ?? ""): boolean {
  return new URLSearchParams(search).get("view") === "editor";
}

function MainWindow() {
  const [onboarded, setOnboarded] = useState(isOnboarded);
  return (
    <>
      {onboarded ? <WorkspaceShell /> : <OnboardingCard onDone={() => setOnboarded(true)} />}
      <AlertToasts />
    </>
  );
}

export function Root() {
  return isEditorWindow() ? <EditorRoot /> : <MainWindow />;
}
