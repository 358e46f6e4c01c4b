// Who has the keys: the remote machine, or the page itself. Elements of ours that take them are
// marked: a dialog or popup while it is open ("open"), the toolbar while one of its controls has
// the focus ("focus").
export const KEEPS_KEYS = "data-keeps-keys";

export type KeepsKeys = "open" | "focus";

export function keysStayOnPage(doc: Document): boolean {
  if (doc.querySelector(`[${KEEPS_KEYS}="open"]`)) return true;
  return doc.activeElement?.closest(`[${KEEPS_KEYS}]`) != null;
}
