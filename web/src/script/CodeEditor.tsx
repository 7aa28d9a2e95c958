import { useMemo, useRef, type UIEvent } from "react";
import { highlight, lineCount } from "./highlight";
import "./codeEditor.css";

export interface CodeEditorProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
}

/** A text area laid over a highlighted copy of its text, with line numbers. */
export function CodeEditor({ value, onChange, placeholder }: CodeEditorProps) {
  const pre = useRef<HTMLPreElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const html = useMemo(() => highlight(value), [value]);
  const numbers = useMemo(
    () => Array.from({ length: lineCount(value) }, (_, i) => String(i + 1)).join("\n"),
    [value],
  );

  const onScroll = (e: UIEvent<HTMLTextAreaElement>) => {
    const ta = e.currentTarget;
    if (pre.current) {
      pre.current.scrollTop = ta.scrollTop;
      pre.current.scrollLeft = ta.scrollLeft;
    }
    if (gutter.current) gutter.current.scrollTop = ta.scrollTop;
  };

  return (
    <div className="ce-wrap">
      <div className="ce-gutter" ref={gutter} aria-hidden="true">
        {numbers}
      </div>
      <div className="ce-area">
        {/* The highlighter escapes every character it copies, so this is element content only. */}
        <pre className="ce-pre" ref={pre} aria-hidden="true" dangerouslySetInnerHTML={{ __html: html }} />
        <textarea
          className="ce-ta"
          aria-label="Indicator source"
          spellCheck={false}
          wrap="off"
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
          onScroll={onScroll}
        />
      </div>
    </div>
  );
}
