// The web engine's own context menu (Back, Reload, ...) makes no sense in a desktop program.
// Text fields keep theirs, for cut, copy and paste.

const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"]);

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea, [contenteditable]");
  if (!field) return false;
  if (field instanceof HTMLInputElement) {
    return !NOT_TEXT_INPUTS.has(field.type);
  }
  return field instanceof HTMLTextAreaElement || field.getAttribute("contenteditable") !== "false";
}

/** Suppresses the page's context menu outside text fields; returns the function that undoes it. */
export function suppressContextMenu(doc: Document = document): () => void {
  const onContextMenu = (event: Event) => {
    if (!isTextField(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onContextMenu);
  return () => doc.removeEventListener("contextmenu", onContextMenu);
}
