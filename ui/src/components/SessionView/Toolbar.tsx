import { FROSTED } from "./frosted";
import { Circle, Clipboard, Maximize, Minimize, Square, Volume2, VolumeX } from "lucide-react";
import { useEffect, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { useStore } from "zustand";
import { KEEPS_KEYS } from "../../session/keyboardOwner";
import type { SessionStore } from "../../session/sessionStore";
import { EncryptionLock } from "./EncryptionLock";
import { FOCUS_RING } from "./focusRing";
import { KeyboardCaptureButton, SpecialKeysMenu } from "./KeyboardControls";
import { RecordingClock } from "./RecordingClock";

export interface ToolbarProps {
  store: SessionStore;
  shown: boolean;
  isFullscreen: boolean;
  onFullscreen(): void;
  onScaling(): void;
  onKeyboardToggle(captured: boolean): void;
  onMute(): void;
  onSyncClipboard(): void;
  onRecord(): void;
  onDisconnect(): void;
  // The pointer or the focus is on the bar (it must not hide then).
  onPinned(pinned: boolean): void;
  // Escape on the bar: the keyboard goes back to the remote machine.
  onHandBack(): void;
  barRef?: RefObject<HTMLDivElement | null>;
}

function IconButton(props: { title: string; testId: string; onClick(): void; className?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      data-testid={props.testId}
      onClick={props.onClick}
      className={`rounded-lg p-2 transition-colors ${FOCUS_RING} ${props.className ?? "text-surface-400 hover:bg-surface-700 hover:text-white"}`}
    >
      {props.children}
    </button>
  );
}

// Tab and Shift+Tab go round the bar's controls instead of leaving it.
function wrapTab(e: KeyboardEvent<HTMLDivElement>) {
  if (e.key !== "Tab") return;
  const controls = [...e.currentTarget.querySelectorAll<HTMLElement>("button:not([disabled])")];
  const edge = e.shiftKey ? controls[0] : controls[controls.length - 1];
  if (document.activeElement !== edge) return;
  e.preventDefault();
  (e.shiftKey ? controls[controls.length - 1] : controls[0])?.focus();
}

// Slides up out of view by its own height (top gap included) while it fades. Only the bar itself
// takes pointer events, and only while shown; the strip beside it belongs to the video. A press
// on the bar does not take the focus, so clicking a control leaves the keys with the remote
// machine; the keyboard reaches the bar through the release chord.
export function Toolbar(p: ToolbarProps) {
  const muted = useStore(p.store, (s) => s.muted);
  const noSound = useStore(p.store, (s) => s.noSound);
  const isRecording = useStore(p.store, (s) => s.recording);
  const scaling = useStore(p.store, (s) => s.scaling);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const { onPinned } = p;
  useEffect(() => onPinned(hovered || focused), [hovered, focused, onPinned]);
  return (
    <div
      data-testid="toolbar"
      data-shown={p.shown}
      className={`pointer-events-none absolute inset-x-0 top-0 z-20 flex justify-center pt-2 transition-all duration-300 ${
        p.shown ? "translate-y-0 opacity-100" : "-translate-y-full opacity-0"
      }`}
    >
      <div
        ref={p.barRef}
        role="toolbar"
        aria-label="Session controls"
        {...{ [KEEPS_KEYS]: "focus" }}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onMouseDown={(e) => e.preventDefault()}
        onFocus={() => setFocused(true)}
        onBlur={(e) => setFocused(e.currentTarget.contains(e.relatedTarget as Node | null))}
        onKeyDown={(e) => {
          wrapTab(e);
          if (e.key === "Escape") {
            e.preventDefault();
            p.onHandBack();
          }
        }}
        className={`${p.shown ? "pointer-events-auto" : "pointer-events-none"} flex items-center gap-1 rounded-xl border border-surface-700 bg-surface-900/90 px-2 py-1.5 shadow-2xl ${FROSTED}`}
      >
        <EncryptionLock store={p.store} />
        <div aria-hidden className="mx-1 h-5 w-px bg-surface-700" />
        <IconButton title={p.isFullscreen ? "Exit fullscreen" : "Fullscreen"} testId="fullscreen-button" onClick={p.onFullscreen}>
          {p.isFullscreen ? <Minimize size={16} /> : <Maximize size={16} />}
        </IconButton>
        <button
          type="button"
          data-testid="scaling-button"
          data-mode={scaling}
          title={scaling === "fit" ? "Scaled to fit - switch to 1:1" : "1:1 - switch to fit"}
          aria-label={scaling === "fit" ? "Scaled to fit - switch to 1:1" : "1:1 - switch to fit"}
          onClick={p.onScaling}
          className={`w-10 rounded-lg py-1.5 text-xs font-semibold text-surface-400 transition-colors hover:bg-surface-700 hover:text-white ${FOCUS_RING}`}
        >
          {scaling === "fit" ? "Fit" : "1:1"}
        </button>
        <KeyboardCaptureButton store={p.store} onToggle={p.onKeyboardToggle} />
        <SpecialKeysMenu />
        {noSound ? (
          // Nothing to mute: say why there is no sound instead.
          <span role="img" aria-label="No sound device" title="No sound device" data-testid="no-sound" className="p-2 text-surface-400">
            <VolumeX size={16} aria-hidden />
          </span>
        ) : (
          <IconButton title={muted ? "Unmute" : "Mute"} testId="mute-button" onClick={p.onMute}>
            {muted ? <VolumeX size={16} /> : <Volume2 size={16} />}
          </IconButton>
        )}
        <IconButton title="Sync clipboard" testId="clipboard-button" onClick={p.onSyncClipboard}>
          <Clipboard size={16} />
        </IconButton>
        <span className="relative flex">
          <IconButton
            title={isRecording ? "Stop recording" : "Record session"}
            testId="record-button"
            onClick={p.onRecord}
            className={isRecording ? "bg-red-500/10 text-red-400 hover:bg-red-500/20" : undefined}
          >
            {isRecording ? <Square size={16} fill="currentColor" /> : <Circle size={16} />}
          </IconButton>
          <RecordingClock store={p.store} />
        </span>
        <div aria-hidden className="mx-1 h-5 w-px bg-surface-700" />
        <button
          type="button"
          data-testid="disconnect-button"
          onClick={p.onDisconnect}
          className={`rounded-lg bg-red-500/10 px-3 py-1.5 text-sm font-medium text-red-400 transition-colors hover:bg-red-500 hover:text-white ${FOCUS_RING}`}
        >
          Disconnect
        </button>
      </div>
    </div>
  );
}
