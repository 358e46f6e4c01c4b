// The ring a control of the session screen shows while it has the keyboard's focus.
export const FOCUS_RING = "outline-none focus-visible:ring-2 focus-visible:ring-emerald-400";
