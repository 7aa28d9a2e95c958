// The notes store: dated notes, newest first, under one local-storage key; the old single-text store is read
// once for migration and never written.
import { readJson, readText, writeJson } from "../app/storage";

export const NOTES_KEY = "tickvane.notes.v2";
export const OLD_NOTES_KEY = "tickvane.notes";

export interface Note {
  id: string;
  /** Creation time, epoch milliseconds. */
  time: number;
  text: string;
  /** Last edit, epoch milliseconds; absent until first edited. */
  edited?: number;
}

function isNote(v: unknown): v is Note {
  if (typeof v !== "object" || v === null) return false;
  const n = v as Record<string, unknown>;
  return typeof n.id === "string" && typeof n.time === "number" && typeof n.text === "string"
    && (n.edited === undefined || typeof n.edited === "number");
}

/** The stored list; else the old text as one note "migrated"; else empty. */
export function loadNotes(now: number = Date.now()): Note[] {
  if (readText(NOTES_KEY) != null) {
    const v = readJson(NOTES_KEY);
    // Entries that are not notes are dropped rather than breaking the list.
    return Array.isArray(v) ? v.filter(isNote) : [];
  }
  const old = readText(OLD_NOTES_KEY);
  if (old != null && old.trim() !== "") return [{ id: "migrated", time: now, text: old.trim() }];
  return [];
}

export function saveNotes(list: readonly Note[]): void {
  writeJson(NOTES_KEY, list);
}

export function newNoteId(now: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `n${now}${tail}`;
}

/** A new note at the top; a blank text changes nothing (null). */
export function addNote(list: readonly Note[], text: string, now: number = Date.now()): Note[] | null {
  const t = text.trim();
  if (t === "") return null;
  return [{ id: newNoteId(now), time: now, text: t }, ...list];
}

/** The note's text replaced and marked edited; a blank text keeps the list as it is. */
export function editNote(list: readonly Note[], id: string, text: string, now: number = Date.now()): Note[] {
  const t = text.trim();
  if (t === "") return list.slice();
  return list.map((n) => (n.id === id ? { ...n, text: t, edited: now } : n));
}

export function deleteNote(list: readonly Note[], id: string): Note[] {
  return list.filter((n) => n.id !== id);
}

/** Short month, day number, hour and two-digit minute in the user's locale. */
export function noteDate(ms: number, locale?: string): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}
