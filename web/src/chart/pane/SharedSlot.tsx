// Content that goes into the grid's shared strip when the pane is shared, in place otherwise.
import { useLayoutEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function SharedSlot({ shared, focused, target, children }: { shared: boolean; focused: boolean; target: string; children: ReactNode }) {
  const [el, setEl] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    setEl(shared ? document.getElementById(target) : null);
  }, [shared, target, focused]);
  if (!shared) return <>{children}</>;
  if (!focused || !el) return null;
  return createPortal(children, el);
}
