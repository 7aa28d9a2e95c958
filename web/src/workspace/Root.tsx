// The page root of both windows: the indicator-editor window for "?view=editor", else the main window
// (the first-run card until it is finished or skipped, then the workspace shell).
import { useState, type ComponentType } from "react";
import { isOnboarded } from "./state";
import { EditorRoot } from "./EditorRoot";
import { WorkspaceShell } from "./WorkspaceShell";
import { AlertToasts } from "../trading/AlertToasts";

export interface FirstRunCardProps {
  onDone: () => void;
}

let firstRunCard: ComponentType<FirstRunCardProps> | null = null;

/** The first-run market-data card plugs in here; without one the shell shows at once. */
export function setFirstRunCard(card: ComponentType<FirstRunCardProps> | null): void {
  firstRunCard = card;
}

export function isEditorWindow(search: string = globalThis.location?.search ?? ""): boolean {
  return new URLSearchParams(search).get("view") === "editor";
}

function MainWindow() {
  const [onboarded, setOnboarded] = useState(isOnboarded);
  const Card = firstRunCard;
  return (
    <>
      {!onboarded && Card ? <Card onDone={() => setOnboarded(true)} /> : <WorkspaceShell />}
      <AlertToasts />
    </>
  );
}

export function Root() {
  return isEditorWindow() ? <EditorRoot /> : <MainWindow />;
}
