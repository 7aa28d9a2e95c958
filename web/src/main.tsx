import { StrictMode } from "react";
import { createRoot, type Root as RenderRoot } from "react-dom/client";
import { installLogBridge } from "./app/logBridge";
import { Root } from "./workspace/Root";

// Before anything renders, so the first error of the page reaches the log too.
installLogBridge();

// The page root. ---- Views mount here ----
// The front end's root component (the workspace shell, or the indicator editor for "?view=editor") replaces
// this empty shell; keep the mount on the element with id "root".
function App() {
  return <Root />;
}

// One render root per page, kept on the window so a second evaluation of the bundle reuses it.
const host = window as unknown as { __vaneRoot?: RenderRoot };
host.__vaneRoot ??= createRoot(document.getElementById("root")!);
host.__vaneRoot.render(
  <StrictMode>
    <App />
  </StrictMode>,
);
