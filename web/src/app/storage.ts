// Guarded local-storage access: every failure reads as "nothing stored" and writes are dropped,
// so the page keeps running from memory.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

let override: KeyValueStorage | null | undefined;

/** Tests install their own storage; null means "no storage at all". */
export function setStorageForTests(s: KeyValueStorage | null | undefined): void {
  override = s;
}

export function pageStorage(): KeyValueStorage | null {
  if (override !== undefined) return override;
  try {
    const ls = (globalThis as { localStorage?: KeyValueStorage }).localStorage;
    return ls ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    const s = pageStorage();
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): boolean {
  try {
    const s = pageStorage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Parsed JSON under key, or undefined when absent, unreadable or not valid JSON. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text == null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  if (text === undefined) return false;
  return writeText(key, text);
}
