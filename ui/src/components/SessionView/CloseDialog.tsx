// Asked when the window is about to close during a session. While closing, the recording is
// saved and the stream stopped before the window goes; the buttons then wait. While asked, the
// keys stay here: Escape cancels, and Enter takes the choice that has the focus, at first the
// safe one (stay). The focus shows however the dialog came up, not only after keyboard use.
import { useEffect, useRef } from "react";
import { KEEPS_KEYS } from "../../session/keyboardOwner";

// Always drawn while focused: the dialog takes the focus itself, which the engine does not mark
// as keyboard focus after a click.
const SHOWN_FOCUS = "outline-none focus:ring-2 focus:ring-emerald-400 focus:ring-offset-2 focus:ring-offset-surface-900";

function Choice(props: {
  testId: string;
  label: string;
  disabled: boolean;
  onClick(): void;
  className: string;
  focusRef?: React.Ref<HTMLButtonElement>;
}) {
  return (
    <button
      ref={props.focusRef}
      type="button"
      data-testid={props.testId}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`rounded-lg px-3 py-1.5 text-sm disabled:opacity-50 ${SHOWN_FOCUS} ${props.className}`}
    >
      {props.label}
    </button>
  );
}

export function CloseDialog(props: { closing: boolean; onCancel(): void; onClose(): void }) {
  const defaultChoice = useRef<HTMLButtonElement>(null);
  useEffect(() => defaultChoice.current?.focus(), []);
  return (
    <div
      className="absolute inset-0 z-40 flex items-center justify-center bg-black/60"
      {...{ [KEEPS_KEYS]: "open" }}
      onKeyDown={(e) => {
        if (e.key === "Escape" && !props.closing) {
          e.preventDefault();
          props.onCancel();
        }
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="close-dialog-title"
        data-testid="close-dialog"
        className="w-80 rounded-xl border border-surface-700 bg-surface-900 p-5 shadow-2xl"
      >
        <p id="close-dialog-title" className="text-sm font-medium text-white">
          Disconnect and close Velmora?
        </p>
        {props.closing && (
          <p role="status" className="mt-2 text-xs text-surface-400">
            Saving and disconnecting...
          </p>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <Choice
            testId="close-cancel"
            label="Cancel"
            disabled={props.closing}
            onClick={props.onCancel}
            focusRef={defaultChoice}
            className="text-surface-300 hover:bg-surface-700"
          />
          <Choice testId="close-confirm" label="Close" disabled={props.closing} onClick={props.onClose} className="bg-red-600 font-medium text-white hover:bg-red-700" />
        </div>
      </div>
    </div>
  );
}
