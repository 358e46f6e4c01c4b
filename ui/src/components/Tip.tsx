import type { ReactNode } from "react";

// A tooltip drawn by the page, in place of the engine's: the engine's stays on screen until the
// pointer moves, also after its control is gone (over the session's picture, over the sign-in
// form); this one goes with its control. Shown after a moment of hovering, or at once while the
// control has the keyboard's focus. The control keeps its own accessible name.
export default function Tip(props: { text: ReactNode; align?: "start" | "end"; block?: boolean; children: ReactNode }) {
  const side = props.align === "end" ? "right-0" : "left-0";
  return (
    <span className={`group/tip relative ${props.block ? "block" : "inline-flex min-w-0"}`}>
      {props.children}
      <span
        role="tooltip"
        className={`pointer-events-none invisible absolute top-full z-50 mt-1 w-max max-w-xs whitespace-pre-line break-words rounded-md border border-surface-700 bg-surface-800 px-2 py-1 text-xs font-normal text-surface-200 opacity-0 shadow-lg transition-opacity group-hover/tip:visible group-hover/tip:opacity-100 group-hover/tip:delay-500 group-has-[:focus-visible]/tip:visible group-has-[:focus-visible]/tip:opacity-100 ${side}`}
      >
        {props.text}
      </span>
    </span>
  );
}
