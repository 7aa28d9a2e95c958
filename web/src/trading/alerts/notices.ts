// Page-wide notice bus: a title and a text shown as a toast and a system notification.
// Nothing is queued; a notice posted while nobody listens is lost.

export interface Notice {
  title: string;
  text: string;
}

const subscribers = new Set<(n: Notice) => void>();

export function postNotice(title: string, text: string): void {
  const notice: Notice = { title, text };
  for (const cb of [...subscribers]) cb(notice);
}

export function subscribeNotices(cb: (n: Notice) => void): () => void {
  const entry = (n: Notice) => cb(n);
  subscribers.add(entry);
  return () => {
    subscribers.delete(entry);
  };
}
