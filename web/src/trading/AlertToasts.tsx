// The toast stack of the page: fired alerts and broker notices, bottom right, each gone after 9 s or when
// dismissed. Mounted once for the page's life; it starts the announcer that chimes and notifies.
import { useEffect, useSyncExternalStore } from "react";
import { Bell } from "lucide-react";
import { requestNotificationPermission } from "./alerts/announce";
import { startPageAnnouncer, toastStore } from "./index";
import "./alerts.css";

const subscribe = (cb: () => void) => toastStore.subscribe(cb);
const snapshot = () => toastStore.list();

export function AlertToasts() {
  const toasts = useSyncExternalStore(subscribe, snapshot, snapshot);
  useEffect(() => {
    requestNotificationPermission();
    return startPageAnnouncer();
  }, []);
  if (toasts.length === 0) return null;
  return (
    <div className="al-toasts" role="status">
      {toasts.map((t) => (
        <div key={t.id} className="al-toast">
          <Bell className="al-bell" size={16} strokeWidth={1.8} />
          <div className="al-toast-body">
            <div className="al-toast-title">{t.title}</div>
            <div className="al-toast-sub">{t.text}</div>
          </div>
          <button type="button" className="ghost al-dismiss" title="Dismiss" onClick={() => toastStore.dismiss(t.id)}>×</button>
        </div>
      ))}
    </div>
  );
}
