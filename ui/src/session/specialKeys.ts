// Key combinations the local desktop would keep for itself, sent to the remote machine from the
// toolbar as whole press-and-release sequences in the usual key encoding.
import { inputChannel } from "../lib/inputChannel";
import { encodeKeyStroke } from "./keys";

export interface SpecialKey {
  id: string;
  label: string;
  // Held in order, then let go in reverse: [code, key value].
  keys: ReadonlyArray<readonly [string, string]>;
}

export const SPECIAL_KEYS: readonly SpecialKey[] = [
  { id: "ctrl-alt-del", label: "Ctrl+Alt+Del", keys: [["ControlLeft", "Control"], ["AltLeft", "Alt"], ["Delete", "Delete"]] },
  { id: "alt-tab", label: "Alt+Tab", keys: [["AltLeft", "Alt"], ["Tab", "Tab"]] },
  { id: "alt-f4", label: "Alt+F4", keys: [["AltLeft", "Alt"], ["F4", "F4"]] },
  { id: "super", label: "Super", keys: [["MetaLeft", "Meta"]] },
  { id: "print-screen", label: "Print Screen", keys: [["PrintScreen", "PrintScreen"]] },
  // Where this desktop keeps Escape for itself (leaving full screen while the keyboard is not
  // captured), this still sends it.
  { id: "escape", label: "Escape", keys: [["Escape", "Escape"]] },
];

export function specialKeyMessages(special: SpecialKey): Uint8Array[] {
  const downs = special.keys.flatMap(([code, key]) => encodeKeyStroke(code, key, false));
  const ups = [...special.keys].reverse().flatMap(([code, key]) => encodeKeyStroke(code, key, true));
  return [...downs, ...ups];
}

// Sent in order without waiting, like typed keys.
export function sendSpecialKey(special: SpecialKey): void {
  for (const message of specialKeyMessages(special)) inputChannel.sendInput(message).catch(() => {});
}
