// Sends the local user's mouse actions on the video surface and key presses anywhere in the
// window to the remote machine. Every default action is suppressed, so keys like Tab and the
// page's own shortcuts go to the remote machine instead; only the release chord stays local.
import { useEffect, useRef, type RefObject } from "react";
import { apiSendInput } from "../lib/host-api";
import {
  MOUSE_DOWN,
  MOUSE_MOVE,
  MOUSE_UP,
  MOUSE_WHEEL,
  MoveThrottle,
  encodeKey,
  encodeMouse,
  wheelDelta,
} from "../session/input";
import { pointerToRemote, type Size } from "../session/viewLayout";
import { ReleaseChord, type ChordAction } from "../session/releaseChord";

export type SendInput = (message: Uint8Array) => void;

// Started, never awaited: a lost event is not worth a report or a retry.
const sendToRemote: SendInput = (message) => {
  apiSendInput(message).catch(() => {});
};

export interface CaptureOptions {
  send?: SendInput;
  now?: () => number;
  target?: Window;
  onChordAction?: (action: ChordAction) => void;
  // The size of the picture drawn in the surface (object-fit: contain); null: it fills the surface.
  picture?: () => Size | null;
}

// Installs every handler; the returned function removes every one of them.
export function attachInputCapture(surface: HTMLElement, options: CaptureOptions = {}): () => void {
  const send = options.send ?? sendToRemote;
  const now = options.now ?? (() => performance.now());
  const win = options.target ?? window;
  const throttle = new MoveThrottle();

  const picture = options.picture ?? (() => null);
  // Against the picture's own box, so a pointer lands on the remote pixel under it.
  const position = (e: MouseEvent) => pointerToRemote(e.clientX, e.clientY, surface.getBoundingClientRect(), picture());

  const onMove = (e: MouseEvent) => {
    if (!throttle.admit(now())) return;
    const { x, y } = position(e);
    send(encodeMouse(x, y, 0, MOUSE_MOVE));
  };
  const onButton = (kind: number) => (e: MouseEvent) => {
    e.preventDefault();
    const { x, y } = position(e);
    send(encodeMouse(x, y, e.button, kind));
  };
  const onDown = onButton(MOUSE_DOWN);
  const onUp = onButton(MOUSE_UP);
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const { x, y } = position(e);
    send(encodeMouse(x, y, 0, MOUSE_WHEEL, wheelDelta(e.deltaY)));
  };
  const onContextMenu = (e: Event) => e.preventDefault();
  const chord = new ReleaseChord();
  const onKey = (released: boolean) => (e: KeyboardEvent) => {
    e.preventDefault();
    const outcome = chord.handle({ code: e.code, key: e.key ?? "", released });
    for (const stroke of outcome.send) send(encodeKey(stroke.code, stroke.key, stroke.released));
    if (outcome.action) options.onChordAction?.(outcome.action);
  };
  const onKeyDown = onKey(false);
  const onKeyUp = onKey(true);
  // Keys held when the window loses the keyboard would never see their release; the remote
  // machine gets it now instead of a stuck key.
  const onBlur = () => {
    for (const stroke of chord.releaseAll()) send(encodeKey(stroke.code, stroke.key, true));
  };

  // The wheel listener must not be passive, or the page would scroll or zoom anyway.
  const listeners: [EventTarget, string, EventListener, AddEventListenerOptions?][] = [
    [surface, "mousemove", onMove as EventListener],
    [surface, "mousedown", onDown as EventListener],
    [surface, "mouseup", onUp as EventListener],
    [surface, "wheel", onWheel as EventListener, { passive: false }],
    [surface, "contextmenu", onContextMenu],
    [win, "keydown", onKeyDown as EventListener],
    [win, "keyup", onKeyUp as EventListener],
    [win, "blur", onBlur],
  ];
  for (const [target, type, listener, options] of listeners) target.addEventListener(type, listener, options);
  return () => {
    for (const [target, type, listener, options] of listeners) target.removeEventListener(type, listener, options);
  };
}

// Attached while the component that owns the surface is mounted.
export function useInputCapture(
  surface: RefObject<HTMLElement | null>,
  onChordAction?: (action: ChordAction) => void,
  picture?: () => Size | null,
): void {
  const action = useRef(onChordAction);
  action.current = onChordAction;
  const pictureSize = useRef(picture);
  pictureSize.current = picture;
  useEffect(() => {
    const el = surface.current;
    if (!el) return;
    return attachInputCapture(el, { onChordAction: (a) => action.current?.(a), picture: () => pictureSize.current?.() ?? null });
  }, [surface]);
}
