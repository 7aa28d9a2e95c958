import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The page root. ---- Views mount here ----
// The front end's root component (the workspace shell, or the indicator editor for "?view=editor") replaces
// this empty shell; keep the mount on the element with id "root".
function App() {
  return <div className="app-shell" />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
