// Offers a newer release when the update service has one; silent when there is none or the check fails.
import { useEffect, useState } from "react";
import { isDesktop } from "../../app/ipc";
import { checkUpdate, relaunch, type Update } from "../../bridge";
import "./chrome.css";

export function UpdateBanner() {
  const [update, setUpdate] = useState<Update | null>(null);
  const [installing, setInstalling] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    checkUpdate().then((u) => live && setUpdate(u), () => {});
    return () => {
      live = false;
    };
  }, []);
  if (!update || dismissed) return null;
  const install = async () => {
    setInstalling(true);
    try {
      await update.downloadAndInstall();
      await relaunch();
    } catch {
      setInstalling(false);
    }
  };
  return (
    <div className="update-banner" role="status">
      <span>{`tickvane ${update.version} is available.`}</span>
      <button type="button" className="primary" disabled={installing} onClick={() => void install()}>
        {installing ? "Installing…" : "Install & restart"}
      </button>
      <button type="button" className="ghost" aria-label="Dismiss update" title="Dismiss update" onClick={() => setDismissed(true)}>
        ×
      </button>
    </div>
  );
}
