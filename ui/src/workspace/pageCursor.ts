// The page-wide cursor and text selection during a drag, put back as they were afterwards.

/** Sets the cursor and turns text selection off; the returned function restores both. */
export function holdPageCursor(cursor: string): () => void {
  const body = document.body.style;
  const saved = { cursor: body.cursor, userSelect: body.userSelect };
  body.cursor = cursor;
  body.userSelect = "none";
  return () => {
    body.cursor = saved.cursor;
    body.userSelect = saved.userSelect;
  };
}
