// Sends the local user's mouse actions on the video surface and key presses anywhere in the
// window to the remote machine. Every default action is suppressed, so keys like Tab and the
// page's own shortcuts go to the remote machine instead; only the release chord stays local.
// While our toolbar has the focus or a dialog or popup of ours is open, the keys stay on the
// page (Tab walks the controls, Escape closes) and none reaches the remote machine.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import { inputChannel } from "../lib/inputChannel";
import {
  MOUSE_DOWN,
  MOUSE_MOVE,
  MOUSE_UP,
  MOUSE_WHEEL,
  MoveThrottle,
  encodeMouse,
  wheelDelta,
} from "../session/input";
import { encodeKeyStroke, virtualKey } from "../session/keys";
import { keysStayOnPage } from "../session/keyboardOwner";
import { ReleaseChord, type ChordAction, type KeyStroke } from "../session/releaseChord";
import { pointerToRemote, type Size } from "../session/viewLayout";

export type SendInput = (message: Uint8Array) => void;

// Started, never awaited: a lost event is not worth a report or a retry.
const sendToRemote: SendInput = (message) => {
  inputChannel.sendInput(message).catch(() => {});
};

export interface CaptureOptions {
  send?: SendInput;
  now?: () => number;
  target?: Window;
  onChordAction?: (action: ChordAction) => void;
  // Whether the keys stay on the page now.
  keysLocal?: () => boolean;
  // The size of the picture drawn in the surface (object-fit: contain); null: it fills the surface.
  picture?: () => Size | null;
}

export interface InputCapture {
  // Removes every handler; keys still held on the remote machine are let go first.
  detach(): void;
  // Lets go on the remote machine every key still held there (before the stream ends).
  releaseKeys(): void;
}

// Installs every handler.
export function attachInputCapture(surface: HTMLElement, options: CaptureOptions = {}): InputCapture {
  const send = options.send ?? sendToRemote;
  if (!options.send) inputChannel.prepare();
  const keysLocal = options.keysLocal ?? (() => keysStayOnPage(document));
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
  // A press that began elsewhere (on the toolbar, say) is not the remote machine's to release.
  const pressed = new Set<number>();
  const onButton = (kind: number) => (e: MouseEvent) => {
    e.preventDefault();
    if (kind === MOUSE_DOWN) pressed.add(e.button);
    else if (!pressed.delete(e.button)) return;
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
  // A key that stands for nothing on the remote machine (a media key) is not sent.
  const sendKeys = (strokes: KeyStroke[]) => {
    for (const stroke of strokes) {
      if (virtualKey(stroke.code, stroke.key) === 0) continue;
      for (const message of encodeKeyStroke(stroke.code, stroke.key, stroke.released)) send(message);
    }
  };
  const onKey = (released: boolean) => (e: KeyboardEvent) => {
    const local = keysLocal();
    // On the page, keys do what they do there: Tab moves the focus, Enter presses, Escape closes.
    if (!local) e.preventDefault();
    const outcome = chord.handle({ code: e.code, key: e.key ?? "", released }, local);
    sendKeys(outcome.send);
    if (outcome.action) options.onChordAction?.(outcome.action);
  };
  const onKeyDown = onKey(false);
  const onKeyUp = onKey(true);
  // Keys held when the window loses the keyboard, or the page takes it, would never see their
  // release; the remote machine gets it now instead of a stuck key.
  const onBlur = () => sendKeys(chord.releaseAll());
  const onFocusIn = () => {
    if (keysLocal()) sendKeys(chord.releaseRemote());
  };

  // The wheel listener must not be passive, or the page would scroll or zoom anyway.
  const listeners: [EventTarget, string, EventListener, AddEventListenerOptions?][] = [
    [surface, "mousemove", onMove as EventListener],
    [surface, "mousedown", onDown as EventListener],
    [surface, "mouseup", onUp as EventListener],
    [surface, "wheel", onWheel as EventListener, { passive: false }],
    [surface, "contextmenu", onContextMenu],
    // Seen before the page's own handlers, which may move the focus and with it the keys.
    [win, "keydown", onKeyDown as EventListener, { capture: true }],
    [win, "keyup", onKeyUp as EventListener, { capture: true }],
    [win, "blur", onBlur],
    [win, "focusin", onFocusIn],
  ];
  for (const [target, type, listener, options] of listeners) target.addEventListener(type, listener, options);
  return {
    detach() {
      sendKeys(chord.releaseAll());
      for (const [target, type, listener, options] of listeners) target.removeEventListener(type, listener, options);
    },
    releaseKeys: () => sendKeys(chord.releaseAll()),
  };
}

// Attached while the component that owns the surface is mounted. The returned function lets go
// the keys still held on the remote machine.
export function useInputCapture(
  surface: RefObject<HTMLElement | null>,
  onChordAction?: (action: ChordAction) => void,
  picture?: () => Size | null,
): () => void {
  const action = useRef(onChordAction);
  action.current = onChordAction;
  const pictureSize = useRef(picture);
  pictureSize.current = picture;
  const capture = useRef<InputCapture | null>(null);
  useEffect(() => {
    const el = surface.current;
    if (!el) return;
    const attached = attachInputCapture(el, {
      onChordAction: (a) => action.current?.(a),
      picture: () => pictureSize.current?.() ?? null,
    });
    capture.current = attached;
    return () => {
      attached.detach();
      if (capture.current === attached) capture.current = null;
    };
  }, [surface]);
  return useCallback(() => capture.current?.releaseKeys(), []);
}
