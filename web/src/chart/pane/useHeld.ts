// A value as it was when the pane was last shown: a pane covered by another view keeps its bars and events
// coming, but its chart is handed nothing new until it shows again.
import { useRef } from "react";

/** `value`, except while `held`: then the value it had when it was last not held. */
export function useHeld<T>(value: T, held: boolean): T {
  const last = useRef(value);
  if (!held) last.current = value;
  return last.current;
}
