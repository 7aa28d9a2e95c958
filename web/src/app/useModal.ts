// A <dialog> shown modal while its component is mounted; engines without showModal get the open attribute.
import { useEffect, useRef } from "react";

export function useModal() {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    try {
      if (!d.open) d.showModal();
    } catch {
      d.setAttribute("open", "");
    }
    return () => {
      try {
        d.close();
      } catch {
        // already closed
      }
    };
  }, []);
  return ref;
}
