// Dated notes: a new-note box, then the cards, newest first; one card edited at a time.
import { useEffect, useRef, useState } from "react";
import { addNote, deleteNote, editNote, loadNotes, noteDate, saveNotes, type Note } from "./notes";

const submitKey = (e: React.KeyboardEvent) => e.key === "Enter" && (e.ctrlKey || e.metaKey);

function NoteCard({ note, editing, onEdit, onSave, onCancel, onDelete }: {
  note: Note;
  editing: boolean;
  onEdit(): void;
  onSave(text: string): void;
  onCancel(): void;
  onDelete(): void;
}) {
  const [draft, setDraft] = useState(note.text);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (editing) {
      setDraft(note.text);
      box.current?.focus();
    }
  }, [editing, note.text]);
  return (
    <div className="note-card" data-id={note.id}>
      <div className="note-head">
        <span className="faint">{noteDate(note.time)}{note.edited !== undefined ? " · edited" : ""}</span>
        {!editing && (
          <span className="note-actions">
            <button type="button" className="ghost" title="Edit note" aria-label="Edit note" onClick={onEdit}>✎</button>
            <button type="button" className="ghost" title="Delete note" aria-label="Delete note" onClick={onDelete}>×</button>
          </span>
        )}
      </div>
      {editing ? (
        <div className="note-edit">
          <textarea
            ref={box}
            aria-label="Edit note"
            spellCheck={false}
            value={draft}
            rows={4}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (submitKey(e)) {
                e.preventDefault();
                onSave(draft);
              } else if (e.key === "Escape") {
                e.preventDefault();
                onCancel();
              }
            }}
          />
          <div className="note-buttons">
            <button type="button" onClick={onCancel}>Cancel</button>
            <button type="button" className="primary" disabled={draft.trim() === ""} onClick={() => onSave(draft)}>Save</button>
          </div>
        </div>
      ) : (
        <div className="note-text">{note.text}</div>
      )}
    </div>
  );
}

export function NotesPanel() {
  const [notes, setNotes] = useState<Note[]>(() => loadNotes());
  const [text, setText] = useState("");
  const [editing, setEditing] = useState<string | null>(null);
  // Written when shown and after every change, so the one-time migration sticks.
  useEffect(() => saveNotes(notes), [notes]);

  const add = () => {
    const next = addNote(notes, text);
    if (next === null) return;
    setNotes(next);
    setText("");
  };

  return (
    <section className="mp-panel notes-panel" data-panel="notes">
      <div className="panel-head"><h3>Notes</h3></div>
      <div className="note-new">
        <textarea
          aria-label="New note"
          placeholder="New note… (Ctrl+Enter to add)"
          spellCheck={false}
          rows={3}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (submitKey(e)) {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="primary" disabled={text.trim() === ""} onClick={add}>Add note</button>
      </div>
      <div className="mp-scroll">
        {notes.length === 0 && <div className="mp-empty">No notes yet. Jot levels, ideas, reminders. Each one is dated.</div>}
        {notes.map((n) => (
          <NoteCard
            key={n.id}
            note={n}
            editing={editing === n.id}
            onEdit={() => setEditing(n.id)}
            onCancel={() => setEditing(null)}
            onSave={(t) => {
              setNotes((list) => editNote(list, n.id, t));
              setEditing(null);
            }}
            onDelete={() => {
              setNotes((list) => deleteNote(list, n.id));
              if (editing === n.id) setEditing(null);
            }}
          />
        ))}
      </div>
    </section>
  );
}
